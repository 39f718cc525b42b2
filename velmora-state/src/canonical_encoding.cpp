#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>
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
std::uint8_t* put_big_endian(std::uint8_t* out, Unsigned value) {
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(Unsigned) - 1 - i)));
    }
    return out + sizeof(Unsigned);
}

// Counts and lengths are 32 bits wide in the canonical form.
std::uint8_t* put_count(std::uint8_t* out, std::size_t count) {
    assert(count <= std::numeric_limits<std::uint32_t>::max());
    return put_big_endian(out, static_cast<std::uint32_t>(count));
}

template <std::size_t N>
std::uint8_t* put_bytes(std::uint8_t* out, const std::array<std::uint8_t, N>& bytes) {
    return std::ranges::copy(bytes, out).out;
}

// Room for `size` more bytes at the end of `out`, where the caller writes them.
std::uint8_t* grow_by(std::vector<std::uint8_t>& out, std::size_t size) {
    const std::size_t start = out.size();
    out.resize(start + size);
    return out.data() + start;
}

// Room for a folder's bytes at once, unless its names run longer than usual.
constexpr std::size_t kUsualNameBytes = 32;

// Each entry grows the buffer once, by its exact size, within the room reserved up front.
void put_folder(std::vector<std::uint8_t>& out, const Folder& folder) {
    constexpr std::size_t kEntryBytes = 4 + InodeId{}.bytes.size() + 1;
    out.reserve(out.size() + 1 + 4 + folder.entries.size() * (kEntryBytes + kUsualNameBytes));
    std::uint8_t* head = grow_by(out, 1 + 4);
    *head = kFolderTag;
    put_count(head + 1, folder.entries.size());
    for (const auto& [name, entry] : folder.entries) {
        std::uint8_t* cursor = put_count(grow_by(out, kEntryBytes + name.size()), name.size());
        std::memcpy(cursor, name.data(), name.size());
        cursor += name.size();
        cursor = put_bytes(cursor, entry.inode.bytes);
        *cursor = static_cast<std::uint8_t>(entry.kind);
    }
}

void put_file(std::vector<std::uint8_t>& out, const FileNode& file) {
    constexpr std::size_t kChunkBytes = sizeof(Hash{}.bytes) + sizeof(crypto::SymKey) +
                                        sizeof(crypto::Nonce) + sizeof(crypto::Commitment) +
                                        2 * sizeof(std::uint32_t);
    std::uint8_t* cursor = grow_by(out, 1 + 8 + 4 + file.chunks.size() * kChunkBytes);
    *cursor++ = file.completo ? kCompleteFileTag : kIncompleteFileTag;
    cursor = put_big_endian(cursor, file.size);
    cursor = put_count(cursor, file.chunks.size());
    for (const storage::ChunkRef& chunk : file.chunks) {
        cursor = put_bytes(cursor, chunk.id.bytes);
        cursor = put_bytes(cursor, chunk.key);
        cursor = put_bytes(cursor, chunk.nonce);
        cursor = put_bytes(cursor, chunk.commitment);
        cursor = put_big_endian(cursor, chunk.plain_len);
        cursor = put_big_endian(cursor, chunk.ct_len);
    }
}

Hash hash_of(std::span<const std::uint8_t> bytes) {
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

Hash node_hash_of(std::span<const std::uint8_t> canonical_bytes) {
    return hash_of(canonical_bytes);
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
