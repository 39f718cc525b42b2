#pragma once
// One folder as the file chooser shows it: each entry's name, kind, size (files) and time of
// last change, never anything of its contents. Names beginning with "." are the hidden ones,
// left out unless asked for. Links are followed; an entry whose target does not answer is of
// kind Other, without size or time.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::desktop {

enum class EntryKind : std::uint8_t { Folder, File, Other };

struct ListedEntry {
    std::string name;
    EntryKind kind = EntryKind::Other;
    std::optional<std::uintmax_t> size;       // files only
    std::optional<std::int64_t> modified_ms;  // since the Unix epoch
};

struct FolderListing {
    std::filesystem::path folder;  // as asked, made lexically normal
    std::vector<ListedEntry> entries;
};

enum class ListingError : std::uint8_t { NotFound, NotAFolder, Denied, Unreadable };

// The error's code as the chooser reads it: "not-found", "not-a-folder", "denied", "unreadable".
[[nodiscard]] std::string_view listing_error_code(ListingError error);

// `folder` must be absolute (the caller checks).
[[nodiscard]] std::expected<FolderListing, ListingError> list_folder(
    const std::filesystem::path& folder, bool hidden);

}  // namespace velmora::desktop
