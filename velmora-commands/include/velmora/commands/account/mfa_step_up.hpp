#pragma once
// mfa_step_up: proves a fresh second factor for a signed-in account, for the changes the account
// service answers with 403 until then. On the account's own client (token, session status rule,
// nothing retried): POST "/v1/mfa/assert/start" with exactly {"ticket":null}; the passkey
// assertion of its "sfida" on the blocking pool (passkey_assert_job); POST
// "/v1/mfa/assert/finish" with the start's ticket, the assertion and "nome_dispositivo":"".
// Only the finish's status counts: its body is never read, and no token, device secret or
// trusted-device record is touched.
//
// Fails with the StorageError's text of either request (a 401 also marks the session expired),
// or with the ceremony's or the job's text ("operazione annullata sull'autenticatore", "sfida
// WebAuthn non valida: ..."); after a failed start nothing is shown, after a failed ceremony
// nothing is sent. The caller holds the session mutex throughout and lends the client.

#include <boost/asio/any_io_executor.hpp>
#include <expected>
#include <string>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<void, std::string>> mfa_step_up(
    const cp_client::CpClient& client, boost::asio::any_io_executor blocking_pool);

}  // namespace velmora::commands
