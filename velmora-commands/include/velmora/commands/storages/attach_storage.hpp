#pragma once
// attach_storage ("collega_supporto"): makes a storage of the user's own usable as a
// destination of the cloud space. The page's choice becomes a stored description under the
// session mutex (require_oauth_account: a provider's session credential is copied and stays in
// the session); the cloud space is chosen; the description is opened through the cloud space's
// back-end factory and the storage tried as a disk's will be (engine::try_attached_storage:
// written, read back and removed); then, under the session mutex again and only while the
// cloud session is still there, it is kept in AppState::attached_storages under its id,
// replacing one held there, so a sign-out during the trial leaves no credentials behind. The
// answer is {id, "byo", the description's display name, "cloud"}.
//
// Refusals, each leaving the table and the session as they were: the user error
// "err.oauth.collega_prima_disco" for a provider not linked, "Non connesso a un account
// Velmora." without a cloud session (at the start or once the trial is over), the storage's
// refusal in the user's words (storage_refusal_error.hpp: wrong credentials, no such bucket or
// folder, a password sent over plain http to another host...), and the display text of an
// opening that fails otherwise ("factory dei backend non configurata (disco BYO)", "storage: ...").

#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/records/storage_records.hpp>
#include <velmora/commands/storage_choice/backend_dto.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<StorageChoice, std::string>> attach_storage(app::AppState& state,
                                                                             BackendDto choice);

}  // namespace velmora::commands
