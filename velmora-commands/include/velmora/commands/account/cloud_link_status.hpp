#pragma once
// How this installation stands with the account service, and forgetting the link.
//
// cloud_status: the session's link as the page shows it, copied under the session mutex; no
// network, and the session-expired flag is not looked at. Without a cloud part after an unlock
// whose cloud part failed, not connected, with the account's e-mail and the failure's text.
//
// cloud_probe: whether the service answers the session's client now. The client is taken under
// the session mutex, which is released before the request, so a sign-out or disconnect meanwhile
// does not disturb it. Without a client: false, nothing sent. Else one authenticated GET
// "/v1/verify/status" under a 3 s deadline, through the service's status rule (a 401 marks the
// session expired): false when the deadline passes or the request ends Offline, true for any
// other outcome, an error status included.
//
// cloud_server_reachable: whether the service's address answers at all, from "config.json"
// alone: without a `cloud` link false and nothing sent; else GET "/v1/health" at
// control_plane_url's address, without a token, over a new HTTP client of 3 s; any HTTP
// answer is true, any failure false. No lock.
//
// cloud_disconnect: the session's cloud part and failure go (under the session mutex, released
// before anything is sent), this computer's trust in the account is revoked at the service and
// its trusted-device record deleted (revoke_this_device: sent only when the record exists, and
// never failing the unlink), then `cloud` becomes none through update_config, which keeps every
// other setting. A failed write answers the system's text; the session's link is gone all the
// same.

#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/commands/records/account_records.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<CloudStatus> cloud_status(app::AppState& state);
[[nodiscard]] Task<bool> cloud_probe(app::AppState& state);
[[nodiscard]] Task<bool> cloud_server_reachable(const app::AppState& state);
[[nodiscard]] Task<std::expected<void, std::string>> cloud_disconnect(app::AppState& state);

// "cloud_status", "cloud_probe", "cloud_server_reachable", "cloud_disconnect"; no arguments.
void add_cloud_link_status_rows(CommandTable& table);

}  // namespace velmora::commands
