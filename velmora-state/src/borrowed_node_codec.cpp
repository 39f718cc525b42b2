#include <cassert>
#include <cstddef>
#include <span>
#include <type_traits>
#include <variant>
#include <velmora/state/fat_delta.hpp>

namespace velmora {

namespace {

std::uint32_t big_endian_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < sizeof(value); ++i) value = (value << 8) | bytes[at + i];
    return value;
}

// A folder's canonical bytes (canonical_bytes.hpp) written as the FatNode that holds the
// folder: its variant index, the entry count, then each name, inode and kind. A name and its
// inode bytes lie side by side in both forms, so they go across in one piece.
void write_listing(Encoder& encoder, std::span<const std::uint8_t> bytes) {
    constexpr std::uint32_t kFolderIndex = 1;
    static_assert(
        std::is_same_v<std::variant_alternative_t<kFolderIndex, state::FatNode>, state::Folder>);
    constexpr std::size_t kInodeBytes = InodeId{}.bytes.size();
    encoder.write_le(kFolderIndex);
    std::size_t at = 1;  // past the folder tag
    const std::uint32_t count = big_endian_u32(bytes, at);
    at += sizeof(count);
    detail::write_count(encoder, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t length = big_endian_u32(bytes, at);
        at += sizeof(length);
        detail::write_count(encoder, length);
        encoder.write_bytes(bytes.subspan(at, length + kInodeBytes));
        at += length + kInodeBytes;
        Codec<state::EntryKind>::write(encoder, static_cast<state::EntryKind>(bytes[at]));
        ++at;
    }
    assert(at == bytes.size());
}

}  // namespace

void Codec<state::BorrowedNode>::write(Encoder& encoder, const state::BorrowedNode& borrowed) {
    if (borrowed.listing_bytes.empty()) {
        Codec<state::FatNode>::write(encoder, *borrowed.node);
        return;
    }
    write_listing(encoder, borrowed.listing_bytes);
}

}  // namespace velmora
