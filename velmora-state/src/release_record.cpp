/*
 * Keeps a record of chunk placements that were released and uses it to take those same placements
 * out of a table. An entry identifies a placement by its chunk and the object key of its first
 * fragment, so a chunk placed anew under other keys no longer matches. The record is stored sealed
 * under the state key and opened again with the same label.
 */
#include <algorithm>
#include <tuple>
#include <velmora/crypto/labels.hpp>
#include <velmora/state/release_record.hpp>
#include <velmora/types/codec.hpp>

#include "labelled_record_seal.hpp"

namespace velmora::state {
namespace {

// The view points into the entry and is valid only as long as the entry is; released_placement
// therefore copies it. A placement without fragments gives an empty key.
std::string_view first_object_key(const storage::PlacementEntry& entry) {
    return entry.fragments.empty() ? std::string_view{} : entry.fragments.front().object_key;
}

}  // namespace

ReleasedPlacement released_placement(const Hash& chunk, const storage::PlacementEntry& entry,
                                     std::uint64_t now) {
    return ReleasedPlacement{.chunk = chunk,
                             .first_object_key = std::string(first_object_key(entry)),
                             .released_at = now};
}

// Prunes the old entries, then appends the new ones unfiltered. If entries were kept for 100
// seconds and now is 250, one released at 150 would stay and one at 149 would go. Adding to
// released_at, rather than subtracting it from now, keeps an entry dated in the future from
// wrapping around.
ReleaseRecord record_with(ReleaseRecord record, std::span<const ReleasedPlacement> added,
                          std::uint64_t now) {
    std::erase_if(record, [&](const ReleasedPlacement& entry) {
        return entry.released_at + kReleaseRecordKeptSeconds < now;
    });
    record.insert(record.end(), added.begin(), added.end());
    return record;
}

bool names_placement(const ReleaseRecord& record, const Hash& chunk,
                     const storage::PlacementEntry& entry) {
    return std::ranges::any_of(record, [&](const ReleasedPlacement& released) {
        return released.chunk == chunk && released.first_object_key == first_object_key(entry);
    });
}

// Returns the chunks actually removed. A chunk recorded twice with the same key is listed once,
// because the second lookup no longer finds it.
std::vector<Hash> drop_released_placements(PlacementTable& placement, const ReleaseRecord& record) {
    std::vector<Hash> dropped;
    for (const ReleasedPlacement& released : record) {
        const auto entry = placement.find(released.chunk);
        if (entry == placement.end() ||
            first_object_key(entry->second) != released.first_object_key)
            continue;
        placement.erase(entry);
        dropped.push_back(released.chunk);
    }
    return dropped;
}

std::vector<std::uint8_t> seal_release_record(const ReleaseRecord& record,
                                              const crypto::LockedKey& state_key) {
    return seal_labelled_record(crypto::labels::kDiskReleases, kReleaseRecordVersion,
                                encode_record(record), state_key);
}

std::expected<ReleaseRecord, CoreError> open_release_record(std::span<const std::uint8_t> bytes,
                                                            const crypto::LockedKey& state_key) {
    const auto plaintext = open_labelled_record(crypto::labels::kDiskReleases, bytes, state_key);
    if (!plaintext) return std::unexpected(plaintext.error());
    auto record = decode_record<ReleaseRecord>(*plaintext);
    if (!record) return std::unexpected(CoreError::from_encoding(record.error()));
    return std::move(*record);
}

}  // namespace velmora::state
