#pragma once
// The account's passkeys and trusted computers, each under the session mutex for all its
// requests on the link's client (nothing retried but the change after a step-up):
//
//   "mfa_aggiungi_passkey" nome  POST "/v1/mfa/passkey/register/start", the registration
//                                ceremony of its "sfida" on the blocking pool
//                                (passkey_register_job), POST ".../register/finish" with
//                                {"nome": as received, "credenziale"}: null. A failed finish is
//                                "err.passkey.registrazione" {errore}; a 403 is no step-up.
//   "mfa_rimuovi_passkey" id     DELETE "/v1/mfa/passkey?id=" through change_with_step_up, then
//                                GET "/v1/mfa/passkeys": with none left, this computer's
//                                trusted-device record for the account goes. A failed listing
//                                is not reported.
//   "mfa_revoca_dispositivo" id  DELETE "/v1/mfa/device?id=": null. No step-up, and no local
//                                record is touched.
//
// Without a link or with a link opened from the local cache each answers the not-connected text
// and sends nothing. Other failures are the StorageError's, the ceremony's or the step-up's text.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

[[nodiscard]] CommandRow mfa_aggiungi_passkey_row();
[[nodiscard]] CommandRow mfa_rimuovi_passkey_row();
[[nodiscard]] CommandRow mfa_revoca_dispositivo_row();

}  // namespace velmora::commands
