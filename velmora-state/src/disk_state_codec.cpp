/*
 * Turns disk states and journal deltas into bytes and back, choosing the layout of a state by its
 * container version. Version 1 goes through the DiskStateV1 layout and is converted; every other
 * version is read as the present DiskState.
 */
#include <algorithm>
#include <utility>
#include <velmora/state/disk_state_codec.hpp>
#include <velmora/types/codec.hpp>

namespace velmora::state {

std::uint16_t full_state_container_version(std::uint16_t format_version) {
    // Full states are written in the present layout only, so a lower format version is raised to
    // the first version that has it.
    return std::max(format_version, kFirstCurrentLayoutVersion);
}

std::vector<std::uint8_t> encode_disk_state(const DiskState& state) {
    return encode_record(state);
}

std::vector<std::uint8_t> encode_state_delta(const StateDelta& delta) {
    return encode_record(delta);
}

std::expected<DiskState, EncodingError> decode_disk_state(std::span<const std::uint8_t> bytes,
                                                          std::uint16_t container_version) {
    std::expected<DiskState, EncodingError> state;
    if (container_version == 1) {
        auto old = decode_disk_state_v1_from_bytes(bytes);
        if (!old) {
            return std::unexpected(old.error());
        }
        state = disk_state_from_v1(std::move(*old));
    } else {
        state = decode_disk_state_from_bytes(bytes);
    }
    if (state) {
        // last_change is dropped from a state read back, whichever layout it came from.
        state->last_change.reset();
    }
    return state;
}

std::expected<StateDelta, EncodingError> decode_state_delta(std::span<const std::uint8_t> bytes) {
    return decode_record<StateDelta>(bytes);
}

std::expected<DiskState, EncodingError> decode_disk_state_from_bytes(
    std::span<const std::uint8_t> bytes) {
    return decode_record<DiskState>(bytes);
}

std::expected<DiskStateV1, EncodingError> decode_disk_state_v1_from_bytes(
    std::span<const std::uint8_t> bytes) {
    return decode_record<DiskStateV1>(bytes);
}

}  // namespace velmora::state
