#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <limits>
#include <velmora/crypto/hashing.hpp>
#include <velmora/state/canonical_encoding.hpp>

#include "canonical_bytes.hpp"

namespace velmora::state {

namespace {

constexpr std::uint8_t kFolderTag = 0x02;
constexpr std::uint8_t kCompleteFileTag = 0x01;
constexpr std::uint8_t kIncompleteFileTag = 0x11;

template <class Unsigned>
void put_big_endian(std::vector<std::uint8_t>& out, Unsigned value) {
    std::array<std::uint8_t, sizeof(Unsigned)> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * (bytes.size() - 1 - i)));
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Counts and lengths are 32 bits wide in the canonical form.
void put_count(std::vector<std::uint8_t>& out, std::size_t count) {
    assert(count <= std::numeric_limits<std::uint32_t>::max());
    put_big_endian(out, static_cast<std::uint32_t>(count));
}

template <std::size_t N>
void put_bytes(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, N>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Room for a folder's bytes at once, unless its names run longer than usual.
constexpr std::size_t kUsualNameBytes = 32;

void put_folder(std::vector<std::uint8_t>& out, const Folder& folder) {
    constexpr std::size_t kEntryBytes = 4 + InodeId{}.bytes.size() + 1;
    out.reserve(out.size() + 1 + 4 + folder.entries.size() * (kEntryBytes + kUsualNameBytes));
    out.push_back(kFolderTag);
    put_count(out, folder.entries.size());
    for (const auto& [name, entry] : folder.entries) {
        put_count(out, name.size());
        out.insert(out.end(), name.begin(), name.end());
        put_bytes(out, entry.inode.bytes);
        out.push_back(static_cast<std::uint8_t>(entry.kind));
    }
}

void put_file(std::vector<std::uint8_t>& out, const FileNode& file) {
    constexpr std::size_t kChunkBytes = 32 + 32 + 12 + 32 + 4 + 4;
    out.reserve(out.size() + 1 + 8 + 4 + file.chunks.size() * kChunkBytes);
    out.push_back(file.completo ? kCompleteFileTag : kIncompleteFileTag);
    put_big_endian(out, file.size);
    put_count(out, file.chunks.size());
    for (const storage::ChunkRef& chunk : file.chunks) {
        put_bytes(out, chunk.id.bytes);
        put_bytes(out, chunk.key);
        put_bytes(out, chunk.nonce);
        put_bytes(out, chunk.commitment);
        put_big_endian(out, chunk.plain_len);
        put_big_endian(out, chunk.ct_len);
    }
}

Hash hash_of(const std::vector<std::uint8_t>& bytes) {
    return Hash{crypto::content_hash(bytes)};
}

}  // namespace

std::vector<std::uint8_t> canonical_node_bytes(const FatNode& node) {
    std::vector<std::uint8_t> out;
    if (const auto* folder = std::get_if<Folder>(&node)) {
        put_folder(out, *folder);
    } else {
        put_file(out, std::get<FileNode>(node));
    }
    return out;
}

std::vector<std::uint8_t> tree_digest_input(InodeId root, const InodeMap& inodes) {
    // Copied out in one pass over the map and sorted on the inode number, which orders
    // exactly as the big-endian bytes do and compares faster.
    struct Binding {
        u128 number;
        InodeId inode;
        Hash hash;
    };
    std::vector<Binding> bindings;
    bindings.reserve(inodes.size());
    for (const auto& [inode, hash] : inodes) {
        bindings.push_back(Binding{inode.number(), inode, hash});
    }
    std::ranges::sort(bindings, {}, &Binding::number);

    constexpr std::size_t kBindingBytes = 16 + 32;
    std::vector<std::uint8_t> out(root.bytes.size() + bindings.size() * kBindingBytes);
    auto cursor = std::ranges::copy(root.bytes, out.begin()).out;
    for (const Binding& binding : bindings) {
        cursor = std::ranges::copy(binding.inode.bytes, cursor).out;
        cursor = std::ranges::copy(binding.hash.bytes, cursor).out;
    }
    return out;
}

Hash encode_map_canonical(const FatNode& node) {
    return hash_of(canonical_node_bytes(node));
}

Snapshot map_digest(const FileTable& table) {
    const InodeMap& inodes = table.inodes();
    // The snapshot names the table's nodes from now on, its folders' drafts among them.
    table.draft_folders_.clear();
    return Snapshot{hash_of(tree_digest_input(table.root(), inodes)), table.root(), inodes};
}

}  // namespace velmora::state
