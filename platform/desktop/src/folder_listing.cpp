/*
 * Reads one directory into a list of entries and reports failures as ListingError values, which
 * listing_error_code turns into text. list_folder normalizes the path, checks that it is a
 * directory and walks it, handing the entries it keeps to listed. A failed query on one entry only
 * leaves that entry less complete, while a failure to open or advance the directory discards the
 * whole listing.
 */
#include "folder_listing.hpp"

#include <chrono>
#include <system_error>

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;

ListingError error_of(const std::error_code& error) {
    if (error == std::errc::no_such_file_or_directory) return ListingError::NotFound;
    if (error == std::errc::not_a_directory) return ListingError::NotAFolder;
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        return ListingError::Denied;
    return ListingError::Unreadable;
}

// The file clock may count from another epoch than the system clock, so the time is converted
// before it is counted. The cast drops fractions: 1.9996 s becomes 1999.
std::int64_t epoch_ms(fs::file_time_type time) {
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

ListedEntry listed(const fs::directory_entry& entry) {
    ListedEntry listed;
    listed.name = entry.path().filename().string();
    std::error_code error;
    const fs::file_status status = entry.status(error);
    if (error) return listed;
    if (fs::is_directory(status)) {
        listed.kind = EntryKind::Folder;
    } else if (fs::is_regular_file(status)) {
        listed.kind = EntryKind::File;
        // Each query sets or clears error anew, so a failed size does not keep the time from being
        // read.
        if (const auto size = entry.file_size(error); !error) listed.size = size;
    }
    if (const auto time = entry.last_write_time(error); !error) listed.modified_ms = epoch_ms(time);
    return listed;
}

}  // namespace

std::string_view listing_error_code(ListingError error) {
    switch (error) {
        case ListingError::NotFound:
            return "not-found";
        case ListingError::NotAFolder:
            return "not-a-folder";
        case ListingError::Denied:
            return "denied";
        case ListingError::Unreadable:
            break;
    }
    return "unreadable";
}

std::expected<FolderListing, ListingError> list_folder(const fs::path& folder, bool hidden) {
    FolderListing listing;
    // This works on the text alone: "/a/../b" becomes "/b" even when "/a" is a link to somewhere
    // else.
    listing.folder = folder.lexically_normal();
    // "/a/b/" is the folder "/a/b".
    if (!listing.folder.has_filename() && listing.folder != listing.folder.root_path())
        listing.folder = listing.folder.parent_path();
    std::error_code error;
    if (!fs::is_directory(listing.folder, error)) {
        // An error here means the status could not be read. Without one, the path names something
        // other than a directory, such as a regular file, and the exists call tells that from a
        // path that is gone.
        if (error) return std::unexpected(error_of(error));
        return std::unexpected(fs::exists(listing.folder, error) ? ListingError::NotAFolder
                                                                 : ListingError::NotFound);
    }
    fs::directory_iterator entries(listing.folder, error);
    if (error) return std::unexpected(error_of(error));
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (!hidden && name.starts_with('.')) continue;
        listing.entries.push_back(listed(*entries));
    }
    // A failed increment turns the iterator into the end, so the loop stops just as after a full
    // walk and only error tells the two apart.
    if (error) return std::unexpected(error_of(error));
    return listing;
}

}  // namespace velmora::desktop
