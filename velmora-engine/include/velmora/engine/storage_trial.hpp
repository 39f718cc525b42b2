#pragma once
// Trying a storage of the user's own before a disk is put on it, with storage::try_backend
// (write, read back, compare, remove), through back ends opened by the space's factory exactly
// as the disk's own are (the same Object Lock headers among them).
//
// try_disk_storages: each of the disk's opened back ends in turn, under "disks/{id}/prova", in
// the disk's own prefix: an object Object Lock keeps there goes with the disk's purge.
// try_attached_storage: the back end one description opens, under a key of its own,
// "prova-velmora/{32 random hexadecimal characters}", since no disk is known yet; answers the
// back end's id, as attach_backend does.
//
// Failures: the core error Storage carrying the first failing trial's StorageError, which
// always carries a StorageRefusal (backend_trial.hpp); for try_attached_storage first those of
// opening the description (attach_backend). Runs in the caller's task; what it borrows must
// outlive it.

#include <expected>
#include <string>
#include <velmora/engine/space.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/backend_config.hpp>
#include <velmora/types/identifiers.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

[[nodiscard]] Task<std::expected<void, state::CoreError>> try_disk_storages(
    const state::BackendList& backends, const DiskId& disk);

[[nodiscard]] Task<std::expected<std::string, state::CoreError>> try_attached_storage(
    const Space& space, const storage::BackendConfig& config);

}  // namespace velmora::engine
