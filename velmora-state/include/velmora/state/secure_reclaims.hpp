#pragma once
// How each purge of a space's disks asked to remove them: the ids of the disks whose purge asked
// for secure removal, kept as the record "eliminazioni_sicure" of the space's store beside the
// catalog, sealed under keyed_hash(master key, "velmora-secure-reclaims-v1"); its plaintext is a
// u64 count followed by the 16-byte ids in ascending order. The catalog's
// reclaiming mark says that a disk is being purged, this record how, so that a reclaim started
// again after an interrupted one removes as securely as its purge asked. A space without the
// record (any space from before it) has no secure purge. Written in container version 3.
//
// The tasks run in the caller's task. Failures: Storage for the store, Format for a refused
// header, Crypto for a wrong key or altered bytes, Serialization for undecodable contents; a
// failed save leaves the stored record as it was.

#include <expected>
#include <set>
#include <string_view>
#include <velmora/state/core_error.hpp>
#include <velmora/state/space_records.hpp>
#include <velmora/types/identifiers.hpp>
#include <velmora/types/task.hpp>

namespace velmora::state {

inline constexpr std::string_view kSecureReclaimsObject = "eliminazioni_sicure";

[[nodiscard]] Task<std::expected<std::set<DiskId>, CoreError>> load_secure_reclaims(
    SpaceRecords space);

// Under the space's lock: the disk is in the list exactly when `secure`. The record is written
// only when that changes it; a load failure is returned and nothing written.
[[nodiscard]] Task<std::expected<void, CoreError>> save_secure_reclaim(SpaceRecords space,
                                                                       DiskId disk, bool secure);

}  // namespace velmora::state
