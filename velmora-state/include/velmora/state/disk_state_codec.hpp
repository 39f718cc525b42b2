#pragma once
// The stored bytes of a full disk state and of a journal entry (the plaintexts that are then
// sealed), and the choice of the state layout by the version of the sealed-record container:
// version 1 holds the first layout (DiskStateV1), versions 2 and 3 the current one.
//
// Pure functions, callable from any thread. Readers take the value from the start of the
// bytes and ignore what follows; a failed read returns the first EncodingError and nothing
// else. Encoders allocate once and do not fail.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>
#include <velmora/state/disk_state.hpp>
#include <velmora/state/disk_state_v1.hpp>
#include <velmora/state/state_delta.hpp>
#include <velmora/types/encoding_error.hpp>

namespace velmora::state {

// The lowest container version whose body is read with the current layout.
inline constexpr std::uint16_t kFirstCurrentLayoutVersion = 2;

// The container version to seal a full state of a disk whose state was read from
// `format_version`. A disk read from version 1 is written as version 2: its body has the
// current layout, and a version-1 header would be read back with the first one.
[[nodiscard]] std::uint16_t full_state_container_version(std::uint16_t format_version);

[[nodiscard]] std::vector<std::uint8_t> encode_disk_state(const DiskState& state);
[[nodiscard]] std::vector<std::uint8_t> encode_state_delta(const StateDelta& delta);

// A full state opened from a container of `container_version`, read with that version's
// layout; `last_change` is left absent, since a loaded disk has no pending summary.
[[nodiscard]] std::expected<DiskState, EncodingError> decode_disk_state(
    std::span<const std::uint8_t> bytes, std::uint16_t container_version);

[[nodiscard]] std::expected<StateDelta, EncodingError> decode_state_delta(
    std::span<const std::uint8_t> bytes);

// The state exactly as stored in either layout, `last_change` included (for the summary of
// a stored state version).
[[nodiscard]] std::expected<DiskState, EncodingError> decode_disk_state_from_bytes(
    std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<DiskStateV1, EncodingError> decode_disk_state_v1_from_bytes(
    std::span<const std::uint8_t> bytes);

}  // namespace velmora::state
