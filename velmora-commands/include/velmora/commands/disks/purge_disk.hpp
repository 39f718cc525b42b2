#pragma once
// purge_disk: destroys a live disk or one in the disk trash for good. At once, under the
// disk's lock: its catalog entry is marked as being reclaimed and its records are removed (its
// key among them, so none of its data can be read any more); then, in the background,
// app::reclaim_task removes its objects from every storage that may hold them and finally the
// entry. `secure` asks every removal to overwrite what lies in local files first.
//
// Everything is checked before anything is destroyed, and one entry, chosen by id, names
// everything removed:
//   1. disk_for_command with the tag "elimina"; a disk with its drive attached answers the
//      user error "err.chiudi_prima.elimina"; a handle without a drive is noted;
//   2. the first catalog entry of exactly that name not being purged, else "disco non trovato";
//   3. the back ends that may hold its objects (a pending move's destination too); a failure
//      answers its text;
//   4. a noted handle is taken out of the mounted-disks table, marked purged and released on
//      the blocking pool, so its worker stops without uploading what it still had pending
//      ("[timing] purge.drenaggio_abbandonato name=…"); a drive attached to it meanwhile
//      answers "err.chiudi_prima.elimina" instead; the disk's read-only views are closed
//      (view_registry.hpp), whose objects are about to go, and a failed close answers its text;
//   5. the entry of that id marked (`reclaiming` set to now) in one catalog update, stored
//      before anything is removed; a failure answers its text with nothing removed. From here
//      the disk is out of the disk trash, and is never restored, opened or purged again;
//   6. the records under "disks/{id}/" in the disk's record store; a failure answers
//      "storage: …", the entry staying marked: app::resume_reclaims removes the records and
//      the objects at the next start;
//   7. the disk's local folders removed, live or trashed ("[timing] purge.code_locali_rimosse
//      disco={id}"), then the space's orphan folders;
//   8. the lock and the operation released, the reclaim started detached on the caller's
//      executor.
// Nothing is changed by a refusal of steps 1 to 3. Failures other than the user errors are
// plain texts; names in log lines go through log_value.

#include <boost/asio/any_io_executor.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

struct DiskPurge {
    std::string name;
    std::string space;
    bool secure = false;
};

[[nodiscard]] Task<std::expected<void, std::string>> purge_disk(
    std::shared_ptr<app::AppState> state, boost::asio::any_io_executor blocking_pool,
    DiskPurge purge);

// The row body: "name", "space", "secure" (optional; absent and null mean false).
[[nodiscard]] Task<void> purge_disk_row(CommandContext& context, std::string name,
                                        std::string space, std::optional<bool> secure);

}  // namespace velmora::commands
