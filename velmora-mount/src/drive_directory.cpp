// ReadDirectory and GetDirInfoByName: folder listings kept in the open directory's buffer
// between the calls of one enumeration, and single-name lookups.

#include <fmt/format.h>

#include <velmora/fs/path_lookup.hpp>
#include <velmora/mount/mount_trace.hpp>
#include <velmora/winfsp/utf16.hpp>

#include "drive_callbacks.hpp"
#include "drive_shared.hpp"

namespace velmora::mount {
namespace {

using winfsp::NtStatus;

// The root already ends in its slash, so one is added only for other folders: "/" and "a" give
// "/a", while "/docs" and "a" give "/docs/a".
std::string child_path(const std::string& folder, std::string_view name) {
    std::string path = folder == "/" ? folder : folder + "/";
    return path.append(name);
}

// Slashes at the end are dropped first, so "/docs/a/" gives "a". The size check keeps a lone "/"
// from being cut to nothing before the search; its last component is then the empty text. A path
// without a slash is returned whole.
std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Fills the open folder's buffer when acquire asks for it, then serves this call from the buffer.
// A call without a marker starts an enumeration; later calls pass the marker of where to go on.
// The pattern argument is ignored, so the buffer is filled without regard to it.
std::expected<std::uint32_t, NtStatus> DriveCallbacks::read_directory(
    winfsp::FileContext& context, std::optional<std::u16string_view>,
    std::optional<std::u16string_view> marker, std::span<std::uint8_t> buffer) {
    auto& drive_context = static_cast<DriveFileContext&>(context);
    if (!drive_context.is_dir()) return std::unexpected(NtStatus::InvalidDeviceRequest);
    const std::string path = path_of(drive_context);
    const bool first = !marker.has_value();
    trace("readdir.enter", "{} first={} marker={}", path, first,
          marker ? winfsp::utf8_from_utf16(*marker) : std::string("<none>"));

    winfsp::DirectoryBuffer& listing = drive_context.directory_buffer();
    // Once acquire has answered true, every way out of this block has to call release, the
    // failures included.
    if (listing.acquire(first)) {
        std::unique_lock lock(context_.fs->mutex);
        const auto children = fs::fs_list_dir(context_.fs->state, path);
        if (!children) {
            trace_fs_error("read_directory", path, children.error());
            lock.unlock();
            listing.release();
            return std::unexpected(NtStatus::InvalidDeviceRequest);
        }
        // The fs lock is given up here and taken again for one lookup at a time, so filling a
        // large folder does not shut out the other callbacks throughout. The price is that a child
        // can change between the listing and its lookup.
        lock.unlock();
        trace("readdir.fill", "{} n_entries={}", path, children->size());
        for (const auto& child : *children) {
            winfsp::DirInfo entry;
            auto name = winfsp::utf16_from_utf8(child.name);
            // A name longer than the volume's limit, stored before names were checked, is left
            // out rather than failing the whole folder.
            if (!name || name->size() > winfsp::kMaxFileNameLength) {
                trace_line_always("read_directory",
                                  fmt::format("{} : nome troppo lungo, omesso",
                                              file_tag(child_path(path, child.name))));
                continue;
            }
            entry.file_name = std::move(*name);
            lock.lock();
            const auto found = fs::fs_lookup_path(context_.fs->state, child_path(path, child.name));
            lock.unlock();
            // A child that can no longer be looked up is still listed, with the values of a
            // default entry, instead of failing the folder.
            fill_from_entry(found.value_or(fs::LookupEntry{}), entry.file_info);
            // The kind comes from the listing, not from the lookup, so it is right even when the
            // lookup found nothing.
            entry.file_info.file_attributes = child.kind == state::EntryKind::Folder
                                                  ? winfsp::kFileAttributeDirectory
                                                  : winfsp::kFileAttributeNormal;
            if (!listing.fill(entry)) {
                listing.release();
                return std::unexpected(NtStatus::InvalidDeviceRequest);
            }
        }
        listing.release();
    }
    const std::uint32_t bytes = listing.read(marker, buffer);
    trace("readdir.ret", "{} n={} first={}", path, bytes, first);
    return bytes;
}

NtStatus DriveCallbacks::get_dir_info_by_name(winfsp::FileContext& parent,
                                              std::u16string_view file_name,
                                              winfsp::DirInfo& info) {
    const std::string requested = winfsp::utf8_from_utf16(file_name);
    // path_of takes the fs lock itself, so the child's path is built before this function locks.
    const std::string child = child_path(path_of(static_cast<DriveFileContext&>(parent)), requested);

    std::unique_lock lock(context_.fs->mutex);
    const auto entry = fs::fs_lookup_path(context_.fs->state, child);
    if (!entry) return NtStatus::ObjectNameNotFound;
    const auto stored = fs::dir_info_lookup(context_.fs->state, child);
    lock.unlock();

    // The name is answered as it is stored, if the lookup gives a stored path: a request for
    // "README.TXT" whose stored path is "/docs/Readme.txt" reports "Readme.txt". Otherwise the
    // requested spelling goes back.
    const std::string reported = stored ? std::string(last_component(*stored)) : requested;
    const auto name = winfsp::utf16_from_utf8(reported);
    // The limit is counted in UTF-16 units, hence the check after the conversion. read_directory
    // leaves such a name out; a direct request for it fails.
    if (!name || name->size() > winfsp::kMaxFileNameLength) return NtStatus::InvalidDeviceRequest;
    fill_from_entry(*entry, info.file_info);
    info.file_name = *name;
    return NtStatus::Success;
}

}  // namespace velmora::mount
