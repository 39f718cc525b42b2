#pragma once
// The versions folder: a virtual, read-only folder ".velmora-versioni" at the root of the
// drive that gives access to the kept earlier versions of every file. It holds one folder per
// version, named by the version id (the 64 hexadecimal digits of the kept file node), and in
// such a folder any file name stands for that version's content. Nothing of it is in the
// disk's file table; it is reached by name only, never listed.
//
// The folder's name is matched without regard to ASCII case; the id keeps the case it was
// written in. Pure functions.

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::fs {

// "/" and the folder's name.
inline constexpr std::string_view kVersionsFolderPath = "/.velmora-versioni";

struct VersionsPath {
    enum class Kind : std::uint8_t {
        Folder,       // the versions folder itself
        IdFolder,     // a folder directly inside it
        File,         // a name directly inside an id folder
        NotVersions,  // every other path
    };

    Kind kind = Kind::NotVersions;
    std::string id;  // IdFolder and File: the id folder's name as written

    // Whether the path lies in the versions folder, the folder itself included.
    [[nodiscard]] bool in_versions_folder() const { return kind != Kind::NotVersions; }
    bool operator==(const VersionsPath&) const = default;
};

[[nodiscard]] VersionsPath parse_versions_path(std::string_view path);

// The inode number shown for an id folder and its entries: the id's first 16 characters read
// as a hexadecimal number; 1 when that is 0 or does not read.
[[nodiscard]] std::uint64_t version_id_inode(std::string_view id);

}  // namespace velmora::fs
