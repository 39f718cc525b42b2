#pragma once
// A small record shaped like a folder entry (an inode and a two-value kind), which the codec
// tests encode and decode.

#include <cstdint>
#include <tuple>
#include <velmora/types/identifiers.hpp>

namespace velmora::codec_fixtures {

enum class EntryKind : std::uint8_t { File, Folder };
constexpr std::uint32_t variant_count(EntryKind) {
    return 2;
}

struct DirEntry {
    InodeId inode;
    EntryKind kind = EntryKind::File;

    static constexpr auto fields() { return std::tuple{&DirEntry::inode, &DirEntry::kind}; }
    bool operator==(const DirEntry&) const = default;
};

}  // namespace velmora::codec_fixtures
