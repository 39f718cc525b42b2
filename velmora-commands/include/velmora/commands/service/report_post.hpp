#pragma once
// post_report_body: sends a written report or rating (POST "/v1/error-report" or
// "/v1/feedback", JSON) to the account service. The session lock is held only while the
// signed-in client is looked up. Signed in, it goes to that client's address on its HTTP
// client with "Authorization: Bearer <token>", and the session rule judges the reply (a 401
// marks the session expired: SessionExpired). Signed out, it goes to control_plane_url on a
// new control_plane_http_client with no token, and any status from 400 to 599, 401 included,
// is Backend; the session cells stay as they are. A failure before any reply is Offline or
// Backend. Any 2xx is success; the body is not read. Nothing is retried.
//
// Threads: a task on the shared runtime.

#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/cp-client/endpoint_table.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

// `endpoint` is cp_client::EndpointId::ErrorReport or EndpointId::Feedback.
[[nodiscard]] Task<storage::Result<void>> post_report_body(app::AppState& state,
                                                           cp_client::EndpointId endpoint,
                                                           std::string body);

}  // namespace velmora::commands
