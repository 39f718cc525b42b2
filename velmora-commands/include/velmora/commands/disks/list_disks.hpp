#pragma once
// list_disks: the page's disk cards, the local space's disks and then, while the session holds
// one, the cloud space's (from the account service or from its local cache alike), followed by
// the disks of both spaces being reclaimed after a purge (disk_list_entries.hpp for the order
// and each field).
//
// The session mutex is held only to take references to the two spaces; the catalogs and disks
// are read after, so sign-in, sign-out and every other command's choice of a space never wait
// behind a listing. The two spaces are gathered side by side, and so are each space's catalog
// with its disks, its declared sizes and its reclaiming entries.
//
// Failures, as plain texts: "Non autenticato." before the local account is unlocked; the
// display text of a catalog that cannot be read, in either space. A space's declared sizes
// that cannot be read only leave its `dimensione` null. Nothing changes when the listing
// fails.

#include <expected>
#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/records/disk_records.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<std::vector<DiskListEntry>, std::string>> list_disks(
    app::AppState& state);

}  // namespace velmora::commands
