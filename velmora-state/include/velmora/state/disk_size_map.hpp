#pragma once
// The plaintext of a space's sizes record: the declared size in bytes of each disk that has
// one, as a u64 count followed by (16-byte disk id, u64 size) pairs in no defined order.
// Pure functions, callable from any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <unordered_map>
#include <vector>
#include <velmora/types/encoding_error.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

using DiskSizeMap = std::unordered_map<DiskId, std::uint64_t>;

// 8 + 24 bytes per entry, allocated once.
[[nodiscard]] std::vector<std::uint8_t> encode_disk_id_map(const DiskSizeMap& sizes);

// A disk id that occurs twice keeps the value read last; bytes after the map are ignored.
[[nodiscard]] std::expected<DiskSizeMap, EncodingError> read_size_map(
    std::span<const std::uint8_t> bytes);

}  // namespace velmora::state
