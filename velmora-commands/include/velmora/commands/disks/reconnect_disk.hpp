#pragma once
// reconnect_byo_disk: links a disk again to its provider account (Dropbox, Google Drive or
// OneDrive) once the user has given the provider's consent afresh, which left the account's new
// token in the session's slot for that provider.
//
// The disk is the first live catalog entry of the name, or the first entry of any state when no
// live one has it (a disk in the disk trash keeps its storages too). Its provider is that of its
// first provider back end (first_oauth_provider). Those of its back ends that are that
// provider's are first opened with the new token and tried (engine::try_disk_storages, under
// the disk's own prefix); one that fails its trial refuses the re-link with its refusal in the
// user's words (storage_refusal_error.hpp), the catalog and the slot left as they were. The
// token is then written, in one catalog change under the space's catalog lock, into every back
// end of that provider and of no other, so a disk on two providers keeps the other's token. Only
// once the catalog is stored is the slot emptied (the token serves one re-link), and then only
// while it still holds that token: a failure keeps it for another try, and a consent given
// meanwhile is not lost. The disk leaves the re-authorisation marks.
//
// A disk in the mounted-disks table is taken out of it and released on the blocking pool (its
// unmount drains and saves it), so nothing goes on using the refused token. One that had a
// drive is then mounted again on the same letter through mount_at_letter, which reads the new
// token from the catalog; whether its state is in the previous format is not reported here.
//
// Failures: the space choice's plain text; a catalog that cannot be read or stored its CoreError
// text; "err.disco.non_trovato" for no entry of the name; "err.disco.non_oauth" for a disk with
// no provider back end; "err.oauth.collega_prima" (`provider`) for an empty slot; the failed
// trial's refusal, or the text of back ends that do not open; "disco non trovato", or the
// Serialization text "il disco non ha un backend OAuth (Dropbox/Google Drive/OneDrive) da
// riconnettere", when the entry changed meanwhile; the session-expired rule over a failed
// release's text; the errors of mount_at_letter. The token is in no answer and no log line.

#include <boost/asio/any_io_executor.hpp>
#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<void, std::string>> reconnect_byo_disk(
    app::AppState& state, boost::asio::any_io_executor blocking_pool, std::string name,
    std::string space);

// The row "reconnect_byo_disk" (name, space).
[[nodiscard]] CommandRow reconnect_byo_disk_row();

}  // namespace velmora::commands
