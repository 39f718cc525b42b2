/*
 * Posts a JSON report body to a given endpoint, with the signed-in client's address, token and
 * connection when there is one and without a token otherwise. Only success or the error reaches
 * the caller, and the content of the reply is dropped.
 */
#include <velmora/app/config_file.hpp>
#include <velmora/commands/account_service/control_plane_url.hpp>
#include <velmora/commands/service/report_post.hpp>
#include <velmora/commands/service/signed_in_client.hpp>
#include <velmora/cp-client/control_plane_http_client.hpp>

namespace velmora::commands {

Task<storage::Result<void>> post_report_body(app::AppState& state, cp_client::EndpointId endpoint,
                                             std::string body) {
    // Holding the shared pointer keeps the client, and the HTTP object passed by address below,
    // alive through the request even if the session changes meanwhile.
    const std::shared_ptr<const cp_client::CpClient> client = co_await signed_in_client(state);
    const cp_client::EndpointCall call{.json_body = body};
    storage::Result<cp_client::EndpointReply> reply;
    if (client) {
        reply = co_await cp_client::call_endpoint(
            {client->base_url(), client->token().get(), &client->http()}, endpoint, call);
    } else {
        // Being signed out is not an error here: the address comes from the config and the token
        // is null. Both locals live until the awaited call has finished.
        const std::string base_url = control_plane_url(app::load_config(state.config_path));
        const storage::HttpClient http = cp_client::control_plane_http_client();
        reply = co_await cp_client::call_endpoint({base_url, nullptr, &http}, endpoint, call);
    }
    if (!reply) co_return std::unexpected(reply.error());
    co_return storage::Result<void>{};
}

}  // namespace velmora::commands
