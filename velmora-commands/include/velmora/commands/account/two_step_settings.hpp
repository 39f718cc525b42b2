#pragma once
// The account's two-step verification as the page shows and tunes it, each under the session
// mutex for all its requests on the link's client (nothing retried):
//
//   "mfa_stato"              GET "/v1/mfa/passkeys", then GET "/v1/mfa/devices": the
//                            SecurityState, "disponibile" being the platform authenticator's
//                            own answer, the row of the computer the service marks as the
//                            session's own ("corrente") marked as this one; the first failed
//                            request alone is answered.
//   "mfa_politica" politica  PUT "/v1/mfa/policy" with the policy's name (0 "Sempre" ... 4
//                            "Mai"), through change_with_step_up; once accepted, 4 forgets this
//                            computer's trusted-device record for the account. A number above
//                            4 is refused as an argument, before anything is sent.
//
// Without a link or with a link opened from the local cache both answer the not-connected text
// and send nothing. A failure is the StorageError's text or the step-up's.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

[[nodiscard]] CommandRow mfa_stato_row();
[[nodiscard]] CommandRow mfa_politica_row();

}  // namespace velmora::commands
