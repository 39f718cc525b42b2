#pragma once
// One endpoint call on the signed-in account's own client: its base address, session token and
// HTTP client. The client and the call's texts are borrowed until the await completes. A JSON
// body that could not be written fails as Backend "builder error", with no request.

#include <velmora/cp-client/cp_client.hpp>
#include <velmora/cp-client/endpoint_table.hpp>
#include <velmora/cp-client/json_error.hpp>
#include <velmora/cp-client/service_failure.hpp>

namespace velmora::commands {

inline Task<storage::Result<cp_client::EndpointReply>> call_on(const cp_client::CpClient& client,
                                                               cp_client::EndpointId id,
                                                               cp_client::EndpointCall call) {
    const cp_client::EndpointSession session{client.base_url(), client.token().get(),
                                             &client.http()};
    co_return co_await cp_client::call_endpoint(session, id, std::move(call));
}

inline Task<storage::Result<cp_client::EndpointReply>> call_with_body(
    const cp_client::CpClient& client, cp_client::EndpointId id,
    cp_client::JsonResult<std::string> body) {
    if (!body) co_return std::unexpected(cp_client::store_error_text(cp_client::kBuilderError));
    cp_client::EndpointCall call{.json_body = *body};
    co_return co_await call_on(client, id, std::move(call));
}

}  // namespace velmora::commands
