/*
 * Reports on the link between this computer and its cloud account, and cuts it. The link is held
 * in two places, the session and the config file: status and probe read the first, the
 * reachability check reads the second, and disconnecting clears both. The session mutex covers
 * only the reading or clearing of session state; requests go out after its release, on a shared
 * pointer to the client copied under the lock.
 */
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <velmora/app/config_file.hpp>
#include <velmora/app/config_update.hpp>
#include <velmora/commands/account/cloud_link_status.hpp>
#include <velmora/commands/account_service/control_plane_url.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/cp-client/endpoint_table.hpp>

#include "this_device_revocation.hpp"

namespace velmora::commands {
namespace {

using cp_client::EndpointId;

// Used in two ways: as the timer that races the call in cloud_probe, and as the request timeout of
// the client made by cloud_server_reachable.
constexpr std::chrono::seconds kProbeDeadline{3};

// Whichever of the call and the timer ends first cancels the other; index 1 is the timer. An error
// reply still counts as an answer unless its kind is Offline, so a service that refuses the call
// gives true.
Task<bool> answers_within_deadline(std::shared_ptr<const cp_client::CpClient> client) {
    using namespace boost::asio::experimental::awaitable_operators;
    // The session borrows the token and the HTTP client. The shared pointer held by value keeps
    // them alive until the await ends, even if cloud_disconnect resets session.cloud meanwhile.
    const cp_client::EndpointSession session{client->base_url(), client->token().get(),
                                             &client->http()};
    boost::asio::steady_timer deadline(co_await boost::asio::this_coro::executor, kProbeDeadline);
    auto outcome = co_await (
        cp_client::call_endpoint(session, EndpointId::VerifyStatus, cp_client::EndpointCall{}) ||
        deadline.async_wait(boost::asio::use_awaitable));
    if (outcome.index() == 1) co_return false;
    const auto& reply = std::get<0>(outcome);
    co_return reply || reply.error().kind != storage::StorageErrorKind::Offline;
}

Task<void> cloud_status_answer(CommandContext& context) {
    context.call.reply.succeed_ordered(
        nlohmann::ordered_json(co_await cloud_status(*context.state)));
}

Task<void> cloud_probe_answer(CommandContext& context) {
    context.call.reply.succeed(co_await cloud_probe(*context.state));
}

Task<void> cloud_server_reachable_answer(CommandContext& context) {
    context.call.reply.succeed(co_await cloud_server_reachable(*context.state));
}

Task<void> cloud_disconnect_answer(CommandContext& context) {
    reply_outcome(context.call.reply, co_await cloud_disconnect(*context.state));
}

}  // namespace

Task<CloudStatus> cloud_status(app::AppState& state) {
    const auto guard = co_await state.session.mutex.lock();
    const auto& cloud = state.session.session.cloud;
    if (cloud)
        co_return CloudStatus{.connected = true, .email = cloud->email, .online = cloud->online};
    // Looked at only without a cloud part, so a live link hides an older failure. With neither,
    // the answer is a default CloudStatus.
    const auto& failure = state.session.session.cloud_failure;
    if (!failure) co_return CloudStatus{};
    co_return CloudStatus{.email = failure->email, .errore = failure->text};
}

Task<bool> cloud_probe(app::AppState& state) {
    std::shared_ptr<const cp_client::CpClient> client;
    {
        const auto guard = co_await state.session.mutex.lock();
        const auto& cloud = state.session.session.cloud;
        if (cloud) client = cloud->client;
    }
    // Without a signed-in client the answer is false and no request is made.
    if (!client) co_return false;
    co_return co_await answers_within_deadline(std::move(client));
}

// Needs neither the session nor its mutex: the address comes from the config and the call carries
// a null token. Stricter than cloud_probe, since any error gives false here.
Task<bool> cloud_server_reachable(const app::AppState& state) {
    const app::Config config = app::load_config(state.config_path);
    if (!config.cloud) co_return false;
    const std::string base_url = control_plane_url(config);
    const auto http = storage::HttpClient::create(
        {.request_timeout = kProbeDeadline, .ca_bundle_path = std::nullopt});
    if (!http) co_return false;
    const cp_client::EndpointSession session{base_url, nullptr, &*http};
    const auto reply =
        co_await cp_client::call_endpoint(session, EndpointId::Health, cp_client::EndpointCall{});
    co_return reply.has_value();
}

Task<std::expected<void, std::string>> cloud_disconnect(app::AppState& state) {
    std::shared_ptr<const cp_client::CpClient> client;
    std::string email;
    {
        const auto guard = co_await state.session.mutex.lock();
        auto& session = state.session.session;
        // After a failed sign-in only the email is known, so the revocation below runs with a null
        // client. With no email at all it is skipped.
        if (session.cloud) {
            client = session.cloud->client;
            email = session.cloud->email;
        } else if (session.cloud_failure) {
            email = session.cloud_failure->email;
        }
        // Cleared before the revocation is awaited, so other commands already see the session as
        // unlinked while that call is pending.
        session.cloud.reset();
        session.cloud_failure.reset();
    }
    if (!email.empty()) co_await revoke_this_device(std::move(client), std::move(email));
    // The config goes last: if this save fails, the error is answered although the session has
    // already dropped its cloud part.
    const auto saved =
        app::update_config(state.config_path, [](app::Config& config) { config.cloud.reset(); });
    if (!saved) co_return std::unexpected(saved.error().message());
    co_return std::expected<void, std::string>{};
}

void add_cloud_link_status_rows(CommandTable& table) {
    table.add(async_command<cloud_status_answer>("cloud_status"));
    table.add(async_command<cloud_probe_answer>("cloud_probe"));
    table.add(async_command<cloud_server_reachable_answer>("cloud_server_reachable"));
    table.add(async_command<cloud_disconnect_answer>("cloud_disconnect"));
}

}  // namespace velmora::commands
