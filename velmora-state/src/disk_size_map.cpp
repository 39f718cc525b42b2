/*
 * Encodes the map of disk sizes to bytes and decodes it back, reporting bytes that do not decode
 * as an EncodingError.
 */
#include <velmora/state/disk_size_map.hpp>
#include <velmora/types/codec.hpp>

namespace velmora::state {

std::vector<std::uint8_t> encode_disk_id_map(const DiskSizeMap& sizes) {
    return encode_record(sizes);
}

std::expected<DiskSizeMap, EncodingError> read_size_map(std::span<const std::uint8_t> bytes) {
    return decode_record<DiskSizeMap>(bytes);
}

}  // namespace velmora::state
