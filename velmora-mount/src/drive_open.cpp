// Open, Create and Overwrite: the callbacks that make a FileContext or reset the file behind
// one. Nothing is cut, sealed or stored here; a new file starts with an empty buffer.

#include <fmt/format.h>

#include <velmora/fs/file_flush.hpp>
#include <velmora/fs/file_open.hpp>
#include <velmora/fs/file_write.hpp>
#include <velmora/fs/open_handles.hpp>
#include <velmora/fs/path_lookup.hpp>
#include <velmora/fs/path_times.hpp>
#include <velmora/fs/tree_operations.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/mount/mount_trace.hpp>

#include "callback_texts.hpp"
#include "drive_callbacks.hpp"
#include "drive_shared.hpp"

namespace velmora::mount {

using winfsp::NtStatus;

// Closes a handle whose open or create failed at a later step. No context carries it yet, so no
// Close would ever come for it. It takes the fs lock itself, so callers release theirs first. A
// failed close is only traced, as the caller already has an error to return.
void DriveCallbacks::roll_back_open(std::uint64_t handle) {
    std::lock_guard lock(context_.fs->mutex);
    const auto closed = run_on_mount_runtime(fs::fs_close(context_.fs->state, handle));
    if (!closed) {
        trace_line_always("open.rollback",
                          fmt::format("h={} : {}", handle, fs::fs_error_text(closed.error())));
    }
}

// Looks the path up to tell a folder from a file, opens a handle for a file only, fills the info,
// and hands the handle to a new context.
std::expected<std::unique_ptr<winfsp::FileContext>, NtStatus> DriveCallbacks::open(
    std::u16string_view file_name, std::uint32_t, std::uint32_t granted_access,
    winfsp::OpenFileInfo& info) {
    const std::string path = winfsp_path_to_utf8(file_name);
    const AccessMask mask{granted_access};
    trace("open.enter", "{} acc={}", path, mask);

    std::unique_lock lock(context_.fs->mutex);
    const auto entry = fs::fs_lookup_path(context_.fs->state, path);
    lock.unlock();
    if (!entry) return std::unexpected(NtStatus::ObjectNameNotFound);

    std::optional<std::uint64_t> handle;
    if (!entry->is_dir) {
        lock.lock();
        // The lock was released after the lookup, so the file may be gone by now; that shows as a
        // failure of fs_open. The early return releases the lock through its guard.
        const auto opened = fs::fs_open(context_.fs->state, path);
        if (!opened) {
            trace_fs_error("open", path, opened.error());
            return std::unexpected(NtStatus::InvalidDeviceRequest);
        }
        // Marked before the lock is released, so nobody who takes the lock later finds the handle
        // without its mark.
        if (asks_for_writing(granted_access)) fs::mark_handle_writable(context_.fs->state, *opened);
        lock.unlock();
        handle = *opened;
    }

    // fill_file_info looks the path up afresh under its own lock. Should that fail, the handle
    // just opened has to be closed here, or it would stay open with no owner.
    if (const NtStatus filled = fill_file_info(path, info.file_info); filled != NtStatus::Success) {
        if (handle) roll_back_open(*handle);
        return std::unexpected(filled);
    }
    fill_normalized_name(path, info);
    trace("open.ret", "{} h={} acc={}", path, handle_text(handle), mask);
    return new_context(handle, path);
}

// Makes a folder or an empty file, stamps the times and returns a context. The attributes,
// security descriptor, allocation size and extra buffer passed in are not used.
std::expected<std::unique_ptr<winfsp::FileContext>, NtStatus> DriveCallbacks::create(
    std::u16string_view file_name, std::uint32_t create_options, std::uint32_t granted_access,
    std::uint32_t, std::span<const std::uint8_t>, std::uint64_t, std::span<const std::uint8_t>,
    bool, winfsp::OpenFileInfo& info) {
    const std::string path = winfsp_path_to_utf8(file_name);
    trace("create.enter", "{} opts={:#x} acc={}", path, create_options, AccessMask{granted_access});
    const bool is_dir = (create_options & winfsp::kFileDirectoryFile) != 0;

    std::unique_lock lock(context_.fs->mutex);
    std::optional<std::uint64_t> handle;
    // Starts out as success, so the file branch has to set it only on failure; both branches then
    // share the check below.
    fs::FsResult<void> made;
    if (is_dir) {
        made = fs::fs_mkdir(context_.fs->state, path);
    } else {
        const auto created = fs::fs_create(context_.fs->state, path);
        if (created) {
            handle = *created;
            if (asks_for_writing(granted_access)) {
                fs::mark_handle_writable(context_.fs->state, *created);
            }
        } else {
            made = std::unexpected(created.error());
        }
    }
    if (!made) {
        const NtStatus status = create_failure_status(made.error());
        // Only a failure with no more telling status than InvalidDeviceRequest is traced; the
        // others go back to the program through their status alone.
        if (status == NtStatus::InvalidDeviceRequest) {
            trace_fs_error(is_dir ? "mkdir" : "create", path, made.error());
        }
        return std::unexpected(status);
    }
    // A new folder shows when it was made, and so does the folder that holds the new name.
    if (is_dir) fs::next_file_time(context_.fs->state, path);
    fs::stamp_parent_folder(context_.fs->state, path);
    // The steps from here on take the fs lock themselves: fill_file_info, roll_back_open,
    // fill_normalized_name, and new_context for a folder.
    lock.unlock();

    if (const NtStatus filled = fill_file_info(path, info.file_info); filled != NtStatus::Success) {
        if (handle) roll_back_open(*handle);
        return std::unexpected(filled);
    }
    fill_normalized_name(path, info);
    // Set once the entry exists and its info is filled, so that the disk's worker saves the new
    // name. An open changes nothing and does not set it.
    mark_dirty();
    trace("create", "{} dir={} opts={:#x}", path, is_dir, create_options);
    return new_context(handle, path);
}

// Empties the file through the handle it already has, so the context stays valid. A folder's
// context has no handle: nothing is cut and only its info is filled.
NtStatus DriveCallbacks::overwrite(winfsp::FileContext& context, std::uint32_t, bool, std::uint64_t,
                                   std::span<const std::uint8_t>, winfsp::FileInfo& info) {
    auto& drive_context = static_cast<DriveFileContext&>(context);
    if (const auto handle = drive_context.handle()) {
        std::unique_lock lock(context_.fs->mutex);
        const std::string path = held_path_of(drive_context);
        // This thread keeps the fs lock while the mount runtime does the cut, so callbacks that
        // need the lock wait until it is done.
        const auto emptied = run_on_mount_runtime(fs::fs_set_len(context_.fs->state, *handle, 0));
        if (!emptied) {
            trace_fs_error("overwrite", path, emptied.error());
            return NtStatus::InvalidDeviceRequest;
        }
        // fill_open_info takes the lock again, so it has to be free by then.
        lock.unlock();
        trace("overwrite", "{} h={} trunc=0", path, *handle);
    }
    return fill_open_info(drive_context, info);
}

}  // namespace velmora::mount
