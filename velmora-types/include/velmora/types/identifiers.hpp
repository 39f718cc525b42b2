#pragma once
// The identifiers every state record shares. Each is a fixed run of raw bytes, encoded as
// exactly those bytes, ordered byte by byte and usable as a key of std::map and
// std::unordered_map. Plain values, safe to copy across threads.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <tuple>
#include <velmora/types/fixed_width.hpp>

namespace velmora {

// A 32-byte BLAKE3 digest, or a value derived with BLAKE3.
struct Hash {
    std::array<std::uint8_t, 32> bytes{};

    static constexpr auto fields() { return std::tuple{&Hash::bytes}; }
    static constexpr bool kOrderedByBytes = true;
    auto operator<=>(const Hash&) const = default;
};

// A file or folder of a disk: the 16 big-endian bytes of its inode number, so ordering by
// bytes is ordering by number.
struct InodeId {
    std::array<std::uint8_t, 16> bytes{};

    [[nodiscard]] static constexpr InodeId from_number(u128 number) {
        InodeId id;
        for (std::size_t i = 0; i < id.bytes.size(); ++i) {
            id.bytes[id.bytes.size() - 1 - i] = static_cast<std::uint8_t>(number >> (8 * i));
        }
        return id;
    }

    // The root folder of every file table is number 1.
    [[nodiscard]] static constexpr InodeId root() { return from_number(1); }

    [[nodiscard]] constexpr u128 number() const {
        u128 number = 0;
        for (const std::uint8_t byte : bytes) {
            number = (number << 8) | byte;
        }
        return number;
    }

    static constexpr auto fields() { return std::tuple{&InodeId::bytes}; }
    static constexpr bool kOrderedByBytes = true;
    auto operator<=>(const InodeId&) const = default;
};

// 16 random bytes naming a disk.
struct DiskId {
    std::array<std::uint8_t, 16> bytes{};

    static constexpr auto fields() { return std::tuple{&DiskId::bytes}; }
    static constexpr bool kOrderedByBytes = true;
    auto operator<=>(const DiskId&) const = default;
};

namespace detail {

inline std::size_t hash_bytes(std::span<const std::uint8_t> bytes) {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace detail

}  // namespace velmora

template <>
struct std::hash<velmora::Hash> {
    std::size_t operator()(const velmora::Hash& hash) const noexcept {
        return velmora::detail::hash_bytes(hash.bytes);
    }
};

template <>
struct std::hash<velmora::InodeId> {
    std::size_t operator()(const velmora::InodeId& id) const noexcept {
        return velmora::detail::hash_bytes(id.bytes);
    }
};

template <>
struct std::hash<velmora::DiskId> {
    std::size_t operator()(const velmora::DiskId& id) const noexcept {
        return velmora::detail::hash_bytes(id.bytes);
    }
};
