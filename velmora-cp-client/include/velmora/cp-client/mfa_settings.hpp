#pragma once
// The two-step verification settings of a signed-in account, one request each on the
// account's CpClient (endpoint_table.hpp, nothing retried):
//
//   list_passkeys    GET "/v1/mfa/passkeys": the passkeys and the current policy; the body must
//                    be one PasskeysResp and nothing but blanks after it, else Backend
//                    "error decoding response body". A 403 is a failure like any 4xx.
//   set_mfa_policy   PUT "/v1/mfa/policy" {"politica": NAME}
//   delete_passkey   DELETE "/v1/mfa/passkey?id=ID" (form-encoded: "a b&c" goes "a+b%26c")
//
// The last two give step_up_required: true for a 403 (the service wants a fresh second factor
// first), judged before the status rule, so a 403 neither records "x-session-expires" nor marks
// the session expired; false when the change was accepted (2xx; the body is never read). Any
// other status fails by the session rule (service_status.hpp): 401 SessionExpired, 4xx/5xx and
// 3xx Backend. A failure before any reply is Offline or Backend (service_failure.hpp).
//
// The client is borrowed until the await completes; calls may run at the same time.

#include <string_view>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/cp-client/mfa_policy_records.hpp>
#include <velmora/cp-client/passkey_records.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/types/task.hpp>

namespace velmora::cp_client {

struct StepUp {
    bool step_up_required = false;
};

[[nodiscard]] Task<storage::Result<PasskeysResp>> list_passkeys(const CpClient& client);

[[nodiscard]] Task<storage::Result<StepUp>> set_mfa_policy(const CpClient& client,
                                                           MfaPolicy politica);

[[nodiscard]] Task<storage::Result<StepUp>> delete_passkey(const CpClient& client,
                                                           std::string_view id);

}  // namespace velmora::cp_client
