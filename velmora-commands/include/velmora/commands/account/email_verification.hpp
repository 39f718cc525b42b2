#pragma once
// The e-mail verification of the linked account, each under the session mutex for its one
// request on the link's client (nothing retried):
//
//   "request_email_verification"  POST "/v1/verify/request" {"email": the link's e-mail}: null
//   "confirm_email" "code"        POST "/v1/verify/confirm" {"code": as received, untrimmed}:
//                                 null
//   "email_verified"              GET "/v1/verify/status": its "verified"
//
// Without a link all three fail with "err.cloud.connettiti"; with a link opened from the local
// cache (no client) with "err.offline.verifica_email", "email_verified" with "Sei offline.".
// A failed request answers the StorageError's text ("offline: server non raggiungibile", a 401's
// "sessione scaduta: rifai l'accesso", which also marks the session expired, "backend: ..."),
// except that "confirm_email" answers "Codice non valido o scaduto." when the service refused
// the code (a 4xx other than 401). A status answer that is not one object with exactly one
// "verified" is "backend: error decoding response body".

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

[[nodiscard]] CommandRow request_email_verification_row();
[[nodiscard]] CommandRow confirm_email_row();
[[nodiscard]] CommandRow email_verified_row();

}  // namespace velmora::commands
