#pragma once
// The release record: a small sealed record beside a disk's full state that names the
// placements a release took away and whose fragments it deleted, so that a state another
// device stored without having seen that release cannot bring them back. A device follows the
// newer state, then stores its own some moments later; a release stored between the two is
// overwritten by that store, and its placements with it. The record is written once the
// release's state is stored and before its fragments are deleted, and every device reads it
// apart from the state: each load and each follow drops the placements it names
// (drop_released_placements), whichever state brought them.
//
// A placement is named by its chunk and the object key of its first fragment: an upload of
// the same chunk made afterwards puts its fragments under new random names, so it is never
// taken for the released one. Entries older than kReleaseRecordKeptSeconds go at the next
// write: the race they close lasts from a follow to the store after it.
//
// Sealed under the disk's state key (disk_keys.hpp) with the nonce derived from the plaintext.
// Associated data "velmora-disk-releases-v1" "VLMR" 1. Opening fails with Format (container
// header), Serialization (blob or plaintext) or Crypto (another key or disk, a damaged byte).
// Pure.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/placement_table.hpp>
#include <velmora/storage/placement_entry.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

inline constexpr std::uint16_t kReleaseRecordVersion = 1;
inline constexpr std::uint64_t kReleaseRecordKeptSeconds = 7 * 24 * 3600;

struct ReleasedPlacement {
    Hash chunk;
    std::string first_object_key;
    std::uint64_t released_at = 0;  // Unix seconds, by the releasing device's clock

    static constexpr auto fields() {
        return std::tuple{&ReleasedPlacement::chunk, &ReleasedPlacement::first_object_key,
                          &ReleasedPlacement::released_at};
    }
    bool operator==(const ReleasedPlacement&) const = default;
};

using ReleaseRecord = std::vector<ReleasedPlacement>;

[[nodiscard]] ReleasedPlacement released_placement(const Hash& chunk,
                                                   const storage::PlacementEntry& entry,
                                                   std::uint64_t now);

// The record with the entries older than kReleaseRecordKeptSeconds at `now` left out, then
// `added`.
[[nodiscard]] ReleaseRecord record_with(ReleaseRecord record,
                                        std::span<const ReleasedPlacement> added,
                                        std::uint64_t now);

// Whether the record names the chunk's placement `entry`.
[[nodiscard]] bool names_placement(const ReleaseRecord& record, const Hash& chunk,
                                   const storage::PlacementEntry& entry);

// Removes from `placement` every entry the record names; answers the chunks removed.
std::vector<Hash> drop_released_placements(PlacementTable& placement, const ReleaseRecord& record);

[[nodiscard]] std::vector<std::uint8_t> seal_release_record(const ReleaseRecord& record,
                                                            const crypto::LockedKey& state_key);

[[nodiscard]] std::expected<ReleaseRecord, CoreError> open_release_record(
    std::span<const std::uint8_t> bytes, const crypto::LockedKey& state_key);

}  // namespace velmora::state
