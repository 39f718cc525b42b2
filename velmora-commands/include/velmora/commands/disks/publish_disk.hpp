#pragma once
// publish_disk: publishes a closed cloud disk on request (name; always the cloud space): what it
// holds without a placement is uploaded, a "sync" snapshot and a "sync" size point (no title)
// are recorded, also when nothing changed, and the whole state is stored, which empties its
// journal.
//
// In order, each refusal before anything is opened or written:
//   - the disk ("cloud", name) in the mounted-disks table, with or without a drive, is refused
//     with "err.smonta_prima.pubblica", with or without an account: its mount publishes it;
//   - without a cloud account "err.cloud.connettiti", offline "err.offline.pubblica";
//   - then the disk's own lock is awaited, so no orphan removal or other command on the disk
//     runs meanwhile, and the table is looked at again: a mount that took the disk while the
//     command waited is refused the same way;
//   - the disk is opened without ever being created: its failure text (no cloud space any more,
//     "disco non trovato", an unreadable disk) is answered unchanged.
// A publication that fails, or whose state the storages did not take (kept in the disk's local
// folder instead), answers "err.sessione.scaduta" while the session has expired, else the system
// form of the failure. What was uploaded before stays uploaded.
//
// No operation is registered; the disk and its lock are released before the answer.

#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<void, std::string>> publish_disk(app::AppState& state,
                                                                  std::string name);

// The row "publish_disk" (name).
[[nodiscard]] CommandRow publish_disk_row();

}  // namespace velmora::commands
