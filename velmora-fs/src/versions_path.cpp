/*
 * Classifies a path as the versions folder, an id folder in it, a file in an id folder, or none of
 * these, and derives an inode number from an id.
 */
#include <algorithm>
#include <charconv>
#include <velmora/fs/versions_path.hpp>

#include "ascii_case.hpp"

namespace velmora::fs {

namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

VersionsPath classified(VersionsPath::Kind kind, std::string_view id = {}) {
    return {.kind = kind, .id = std::string(id)};
}

}  // namespace

VersionsPath parse_versions_path(std::string_view path) {
    using Kind = VersionsPath::Kind;
    const std::size_t folder_length = kVersionsFolderPath.size();
    if (path.size() < folder_length) return classified(Kind::NotVersions);
    if (!equals_ascii_lowered(path.substr(0, folder_length), kVersionsFolderPath)) {
        return classified(Kind::NotVersions);
    }
    std::string_view rest = path.substr(folder_length);
    // A longer name that merely begins with the folder's name is not the folder.
    if (!rest.empty() && rest.front() != '/') return classified(Kind::NotVersions);
    // Skips repeated slashes; when only slashes remain, the search gives npos and min limits the
    // cut to the whole rest.
    rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
    if (rest.empty()) return classified(Kind::Folder);
    const std::size_t slash = rest.find('/');
    const std::string_view id = rest.substr(0, slash);
    // Only the digits are checked, not how many there are.
    if (!std::ranges::all_of(id, is_hex_digit)) return classified(Kind::NotVersions);
    if (slash == std::string_view::npos) return classified(Kind::IdFolder, id);
    const std::string_view name = rest.substr(slash + 1);
    // Exactly one name may follow the id: "ab12/x" is a File, while "ab12/" and "ab12/x/y" are
    // NotVersions.
    if (name.empty() || name.find('/') != std::string_view::npos) {
        return classified(Kind::NotVersions);
    }
    return classified(Kind::File, id);
}

std::uint64_t version_id_inode(std::string_view id) {
    const std::string_view digits = id.substr(0, 16);
    std::uint64_t number = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), number, 16);
    // Sixteen hex digits fill 64 bits exactly, so they cannot overflow. Empty, non-hex or all-zero
    // digits give 1, so the result is never 0.
    if (error != std::errc{} || end != digits.data() + digits.size() || number == 0) return 1;
    return number;
}

}  // namespace velmora::fs
