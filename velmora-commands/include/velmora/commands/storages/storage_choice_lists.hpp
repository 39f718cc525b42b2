#pragma once
// The storages the page offers as a destination (storage_destinations.hpp for the entries).
//
// import_choices ("supporti_import"): the local entry {"local", "local", null, "local"} when
// the local space is open, then the storages of the local space's disks and of the cloud
// space's disks, then the pending entries of the providers linked in the session; every "byo"
// entry goes into the cloud space. Without a cloud space there is nowhere to import a "byo"
// entry to, so none is offered. Never fails: an absent space or a catalog that does not load
// only shortens the list.
//
// move_choices ("supporti_destinazione"): where the disk of that name may be moved. For the
// local space only the local entry (with the space text as sent), unless the disk already
// lives on the space's default back end; for the cloud space the storages of its disks and the
// pending entries. The disk's own storages are left out; a name of no active disk counts as a
// disk on no storage. Refusals: select_space's texts and the display text of a catalog that
// does not load.
//
// The session mutex is held only while the spaces are taken and while the pending entries are
// read.

#include <expected>
#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/records/storage_records.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::vector<StorageChoice>> import_choices(app::AppState& state);

[[nodiscard]] Task<std::expected<std::vector<StorageChoice>, std::string>> move_choices(
    app::AppState& state, std::string space, std::string name);

}  // namespace velmora::commands
