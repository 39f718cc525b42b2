#pragma once
// Turning a disk of a space into an OpenDisk. A disk is found by its name in the space's
// catalog, compared byte for byte, among the entries neither in the disk trash nor being
// purged; its records are read from the disk's record store (the primary alone for an
// ephemeral disk), its back ends opened (with a pending move's destination, which becomes the
// disk's move target), its placement realigned (disk_loader.hpp), its local folders attached
// and the local state file laid over what was stored. Opening writes nothing but what the
// realignment commits.
//
// open_existing_disk is the opening of the commands: it never creates a disk, so a mistyped
// or stale name cannot make an empty one; with Realignment::InMemory it writes nothing at all
// (load_disk_and_realign below), for a command that works beside a mount of the same disk.
// open_disk creates the disk (create_default_disk) when the catalog does not know the name.
//
// create_default_disk creates a disk and never opens one: on the default back end with the
// space's redundancy, its records in the primary store, first "dk", then the state, last its
// catalog entry, appended under the catalog lock unless a disk of that name, live or in the
// disk trash, is listed by then (DiskExists; the records written stay unlisted). Disks being
// purged do not hold their names. The new disk has no local folders until it is next opened.
//
// Everything runs in the calling task; the space must outlive it. Failures: the catalog load's
// error; DiskNotFound (open_existing_disk) for no active disk of that name; DiskExists
// (open_disk) for a name held only by a disk in the disk trash, and (create_default_disk) for
// a name held by a live or trashed disk; the errors of opening the back ends
// (space_backends.hpp), of loading (disk_loader.hpp: an unreadable or wrong-length "dk" among
// them) and of laying the local state over; for a creation, Storage for a failed "dk" write and
// the errors of the state save and the catalog update.

#include <expected>
#include <memory>
#include <string>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/engine/placement_realignment.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/disk_entry.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/blob_store.hpp>
#include <velmora/storage/storage_backend.hpp>
#include <velmora/types/identifiers.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

[[nodiscard]] Task<std::expected<state::OpenDisk, state::CoreError>> open_existing_disk(
    const Space& space, std::string name, Realignment realignment = Realignment::Stored);

[[nodiscard]] Task<std::expected<state::OpenDisk, state::CoreError>> open_disk(const Space& space,
                                                                               std::string name);

[[nodiscard]] Task<std::expected<state::OpenDisk, state::CoreError>> create_default_disk(
    const Space& space, std::string name);

// The data and parity counts of the disk of one catalog entry: the space's for a disk on the
// default back end, whatever its entry records.
[[nodiscard]] std::pair<std::uint8_t, std::uint8_t> entry_redundancy(const Space& space,
                                                                     const state::DiskEntry& entry);

// The disk of one catalog entry, with entry_redundancy. Realignment::InMemory is a look that writes
// nothing: the realignment is not committed and the cache's staging markers are left as they are,
// so a disk that a mount or a command holds meanwhile is not disturbed.
[[nodiscard]] Task<std::expected<state::OpenDisk, state::CoreError>> load_disk_and_realign(
    const Space& space, state::DiskEntry entry, Realignment realignment = Realignment::Stored);

// A new, empty disk on one back end with 4 data and 2 parity fragments per chunk.
[[nodiscard]] state::OpenDisk create_disk_handle_default_ec(
    crypto::LockedKey master_key, const DiskId& disk_id,
    std::shared_ptr<storage::BlobStore> record_store,
    std::shared_ptr<storage::StorageBackend> backend);

}  // namespace velmora::engine
