#pragma once
// The disks of a space whose first writes have begun but whose catalog entry is not written
// yet: a creation or an import notes its disk here before it writes anything of it and forgets
// it once the entry is stored, so that what a cut one left (records, fragments) is known to be
// its own and can be removed by a retry or at the next start (engine/unfinished_disk_removal).
// Kept as the record "dischi_incompleti" of the space's store beside the catalog, sealed under
// keyed_hash(master key, "velmora-unfinished-disks-v1"); its plaintext is the encoded list of
// UnfinishedDisk. A space without the record has none. Written in container version 3.
//
// The tasks run in the caller's task. Failures: Storage for the store, Format for a refused
// header, Crypto for a wrong key or altered bytes, Serialization for undecodable contents; a
// failed save leaves the stored record as it was.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>
#include <velmora/state/core_error.hpp>
#include <velmora/state/disk_mode.hpp>
#include <velmora/state/space_records.hpp>
#include <velmora/storage/backend_config.hpp>
#include <velmora/types/identifiers.hpp>
#include <velmora/types/task.hpp>

namespace velmora::state {

inline constexpr std::string_view kUnfinishedDisksObject = "dischi_incompleti";

// What the disk's writes may reach: its record store (by mode) and its storages, as a catalog
// entry names them (empty: the space's default back end). An import, whose id another space
// may hold on a shared storage, carries a random token, which it puts on each storage as the
// object unfinished_marker_key before its first fragment: what lies under the id's prefix on a
// storage is this import's only where that object holds the token.
struct UnfinishedDisk {
    DiskId id;
    std::vector<storage::BackendConfig> backends;
    DiskMode mode = DiskMode::Cached;
    std::vector<std::uint8_t> token;  // empty for a creation, whose id is new

    static constexpr auto fields() {
        return std::tuple{&UnfinishedDisk::id, &UnfinishedDisk::backends, &UnfinishedDisk::mode,
                          &UnfinishedDisk::token};
    }
    bool operator==(const UnfinishedDisk&) const = default;
};

// "disks/{id}/importazione".
[[nodiscard]] std::string unfinished_marker_key(const DiskId& id);

[[nodiscard]] Task<std::expected<std::vector<UnfinishedDisk>, CoreError>> load_unfinished_disks(
    SpaceRecords space);

// Under the space's lock: adds the disk, replacing a former note of its id.
[[nodiscard]] Task<std::expected<void, CoreError>> note_unfinished_disk(SpaceRecords space,
                                                                        UnfinishedDisk disk);

// Under the space's lock: takes the id out; the record is written only when it held it, and
// removed when it held nothing else.
[[nodiscard]] Task<std::expected<void, CoreError>> forget_unfinished_disk(SpaceRecords space,
                                                                          DiskId id);

}  // namespace velmora::state
