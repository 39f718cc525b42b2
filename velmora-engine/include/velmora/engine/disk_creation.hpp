#pragma once
// Creating a disk on chosen storages: a new id, the back ends opened from their descriptions
// through the space's factory, then the records written in an order that never lists a disk
// whose records are missing: "dk" (in the disk's record store: the primary alone for an
// ephemeral disk), the initial state, and last the catalog entry, appended under the catalog
// lock with the name checked again there. A cached disk then gets its local folders, so a
// creation that fails leaves none behind.
//
// Runs in the calling task; the space must outlive it. Failures, checked in this order: the
// catalog load's error; DiskExists when a disk of that name is active or in the disk trash
// (disks being purged do not count); TooFewBackends when parity is not 0 and fewer
// descriptions than data + parity are given; the errors of opening the back ends
// (BackendFactoryMissing without a factory, whatever the list; Storage for the factory's
// error), with nothing written; Storage for a failed "dk" write, with nothing else written;
// the errors of the state save and of the catalog update. With StorageTrial::Required the
// opened back ends are tried first (try_disk_storages, storage_trial.hpp), and a storage that
// fails its trial ends the creation with that Storage error, with nothing of the disk written.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>
#include <velmora/engine/space.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/disk_mode.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/backend_config.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

// Whether the storages are tried before the disk is written on them: required for storages of
// the user's own, which nothing has tried yet.
enum class StorageTrial : std::uint8_t { Skipped, Required };

[[nodiscard]] Task<std::expected<state::OpenDisk, state::CoreError>> create_disk_entry(
    const Space& space, std::string name, std::vector<storage::BackendConfig> backends,
    std::uint8_t data, std::uint8_t parity, state::DiskMode mode,
    StorageTrial trial = StorageTrial::Skipped);

}  // namespace velmora::engine
