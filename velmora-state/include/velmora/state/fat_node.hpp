#pragma once
// The nodes of a file table: a file's content or a folder's listing. Plain records whose
// declaration order is their stored order; a node is immutable once stored in a table, which
// keys it by the hash of its canonical encoding.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <variant>
#include <vector>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

enum class EntryKind : std::uint8_t {
    File = 0,
    Folder = 1,
};

constexpr std::uint32_t variant_count(EntryKind) {
    return 2;
}

// One name of a folder: the inode it leads to, not the node, so a changed child leaves its
// parent's node as it is.
struct DirEntry {
    InodeId inode;
    EntryKind kind = EntryKind::File;

    static constexpr auto fields() { return std::tuple{&DirEntry::inode, &DirEntry::kind}; }
    bool operator==(const DirEntry&) const = default;
};

struct FileNode {
    std::vector<storage::ChunkRef> chunks;  // in the order of the file's bytes
    std::uint64_t size = 0;
    // False while the content comes from a file still open for writing.
    bool completo = false;

    static constexpr auto fields() {
        return std::tuple{&FileNode::chunks, &FileNode::size, &FileNode::completo};
    }
    bool operator==(const FileNode&) const = default;
};

// Names in ascending byte order (std::string compares its chars as unsigned).
using FolderMap = std::map<std::string, DirEntry, std::less<>>;

struct Folder {
    FolderMap entries;

    static constexpr auto fields() { return std::tuple{&Folder::entries}; }
    bool operator==(const Folder&) const = default;
};

// Variant 0 a file, 1 a folder.
using FatNode = std::variant<FileNode, Folder>;

}  // namespace velmora::state
