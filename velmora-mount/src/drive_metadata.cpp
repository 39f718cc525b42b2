// The callbacks that read or set metadata, and the routines every callback shares.

#include <algorithm>
#include <velmora/fs/disk_services.hpp>
#include <velmora/fs/open_handles.hpp>
#include <velmora/fs/path_lookup.hpp>
#include <velmora/fs/path_times.hpp>
#include <velmora/mount/drive_volume.hpp>
#include <velmora/mount/mount_trace.hpp>
#include <velmora/winfsp/security_descriptor.hpp>
#include <velmora/winfsp/utf16.hpp>

#include "callback_texts.hpp"
#include "drive_callbacks.hpp"
#include "drive_shared.hpp"

namespace velmora::mount {

using winfsp::NtStatus;

// Takes the fs lock itself, so the caller must have released it. Only the lookup needs the lock;
// the info is filled from its result afterwards.
NtStatus DriveCallbacks::fill_file_info(const std::string& path, winfsp::FileInfo& info) {
    std::unique_lock lock(context_.fs->mutex);
    const auto entry = fs::fs_lookup_path(context_.fs->state, path);
    lock.unlock();
    if (!entry) return NtStatus::ObjectNameNotFound;
    fill_from_entry(*entry, info);
    return NtStatus::Success;
}

// A file is looked up through its handle, so a rename since the open does not matter. A folder has
// no handle and goes by the path kept in folders_. Both branches take the fs lock, so it must not
// be held on entry.
NtStatus DriveCallbacks::fill_open_info(const DriveFileContext& context, winfsp::FileInfo& info) {
    const auto handle = context.handle();
    if (!handle) return fill_file_info(folders_.path_of(context), info);
    std::lock_guard lock(context_.fs->mutex);
    return fill_held_open_info(*handle, info);
}

// The caller holds the fs lock. This lets write fill the info in the same locked stretch as the
// write itself, so the size it reports is the one that write left.
NtStatus DriveCallbacks::fill_held_open_info(std::uint64_t handle, winfsp::FileInfo& info) {
    const auto entry = fs::handle_entry(context_.fs->state, handle);
    if (!entry) return NtStatus::ObjectNameNotFound;
    fill_from_entry(*entry, info);
    return NtStatus::Success;
}

// The caller holds the fs lock. A handle the file-system layer has no path for gives an empty
// string, not an error.
std::string DriveCallbacks::held_path_of(const DriveFileContext& context) {
    const auto handle = context.handle();
    if (!handle) return folders_.path_of(context);
    return fs::handle_path(context_.fs->state, *handle).value_or(std::string());
}

// The same for callers that do not hold the fs lock.
std::string DriveCallbacks::path_of(const DriveFileContext& context) {
    std::lock_guard lock(context_.fs->mutex);
    return held_path_of(context);
}

// Only a folder's path is registered, since a file's comes from its handle. The caller must not
// hold the fs lock, which is taken here for a folder.
std::unique_ptr<DriveFileContext> DriveCallbacks::new_context(std::optional<std::uint64_t> handle,
                                                              const std::string& path) {
    auto context = std::make_unique<DriveFileContext>(handle);
    if (!handle) {
        std::unique_lock lock(context_.fs->mutex);
        // The stored spelling is registered rather than the one the program asked with; the root
        // needs no lookup, and a failed lookup falls back to the path as given. Lookup and
        // registration share one lock, so no change made under that lock can come between them.
        auto stored = path == "/" ? fs::FsResult<std::string>(path)
                                  : fs::dir_info_lookup(context_.fs->state, path);
        folders_.add(*context, stored.value_or(path));
    }
    return context;
}

// The normalized name is optional: for the root, a failed lookup, or a text that does not convert
// or fit, it is left unset and the open goes on.
void DriveCallbacks::fill_normalized_name(const std::string& path, winfsp::OpenFileInfo& info) {
    if (path == "/") return;
    std::unique_lock lock(context_.fs->mutex);
    auto stored = fs::dir_info_lookup(context_.fs->state, path);
    lock.unlock();
    if (!stored) return;
    std::ranges::replace(*stored, '/', '\\');
    auto name = winfsp::utf16_from_utf8(*stored);
    // The capacity is in bytes, the name's size in UTF-16 units: a name of 10 units needs a
    // capacity of 20.
    if (name && name->size() * sizeof(char16_t) <= info.normalized_name_capacity) {
        info.normalized_name = std::move(*name);
    }
}

NtStatus DriveCallbacks::get_volume_info(winfsp::VolumeInfo& info) {
    std::uint64_t used = 0;
    // Used bytes are counted, and the lock taken, only for a disk with a nominal size; otherwise
    // zero is passed on.
    if (context_.nominal_size) {
        std::lock_guard lock(context_.fs->mutex);
        used = fs::used_bytes(context_.fs->state);
    }
    info = drive_volume_info(context_.nominal_size, used);
    return NtStatus::Success;
}

NtStatus DriveCallbacks::get_security_by_name(std::u16string_view file_name,
                                              std::uint32_t& file_attributes,
                                              std::span<std::uint8_t>,
                                              std::size_t& descriptor_size) {
    const std::string path = winfsp_path_to_utf8(file_name);
    std::unique_lock lock(context_.fs->mutex);
    const auto entry = fs::fs_lookup_path(context_.fs->state, path);
    lock.unlock();
    if (!entry) return NtStatus::ObjectNameNotFound;
    file_attributes =
        entry->is_dir ? winfsp::kFileAttributeDirectory : winfsp::kFileAttributeNormal;
    // No descriptor is handed out by name: the size is zero and the buffer is left alone.
    // get_security answers with one for an open file or folder.
    descriptor_size = 0;
    return NtStatus::Success;
}

NtStatus DriveCallbacks::get_security(winfsp::FileContext&, std::span<std::uint8_t> descriptor,
                                      std::size_t& descriptor_size) {
    const auto kept = winfsp::mounting_user_security_descriptor();
    if (kept.empty()) return NtStatus::InvalidDeviceRequest;
    // The size is set before the buffer is checked, so that a caller whose buffer is too small
    // learns what to bring: with 64 bytes for a descriptor of 120 it gets BufferOverflow and the
    // size 120, and nothing is copied.
    descriptor_size = kept.size();
    if (descriptor.size() < kept.size()) return NtStatus::BufferOverflow;
    std::ranges::copy(kept, descriptor.begin());
    return NtStatus::Success;
}

// The new descriptor is not stored: get_security goes on answering the mounting user's for every
// file and folder.
NtStatus DriveCallbacks::set_security(winfsp::FileContext&, std::uint32_t,
                                      std::span<const std::uint8_t>) {
    return NtStatus::Success;
}

NtStatus DriveCallbacks::get_file_info(winfsp::FileContext& context, winfsp::FileInfo& info) {
    return fill_open_info(static_cast<DriveFileContext&>(context), info);
}

// Of the values passed in, only the last write time is applied; the attributes are merely traced,
// and the other times are ignored.
NtStatus DriveCallbacks::set_basic_info(winfsp::FileContext& context, std::uint32_t file_attributes,
                                        std::uint64_t, std::uint64_t, std::uint64_t last_write_time,
                                        std::uint64_t, winfsp::FileInfo& info) {
    auto& drive_context = static_cast<DriveFileContext&>(context);
    std::unique_lock lock(context_.fs->mutex);
    // The path is read under the same lock that sets the time, so a rename made under that lock
    // cannot send the time to a stale path. The lock is released before fill_open_info, which
    // takes it again.
    const std::string path = held_path_of(drive_context);
    fs::set_path_time(context_.fs->state, path, last_write_time);
    lock.unlock();
    trace("set_basic_info", "{} attr={:#x} mtime={}", path, file_attributes, last_write_time);
    return fill_open_info(drive_context, info);
}

}  // namespace velmora::mount
