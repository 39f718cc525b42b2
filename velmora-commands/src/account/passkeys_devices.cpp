#include <velmora/app/passkey_jobs.hpp>
#include <velmora/app/trusted_device.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/account/passkeys_devices.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/cp-client/passkey_records.hpp>
#include <velmora/storage/form_urlencoding.hpp>

#include "client_endpoint.hpp"
#include "step_up_change.hpp"
#include "two_step_link.hpp"

namespace velmora::commands {
namespace {

using cp_client::EndpointId;
using Outcome = std::expected<void, std::string>;

std::string registration_error(const storage::StorageError& error) {
    const std::string text = error.message();
    const app::ErrorParameter parameters[] = {{"errore", text}};
    return app::i18n_error("err.passkey.registrazione", parameters,
                           "Registrazione della passkey non riuscita: " + text);
}

Task<Outcome> add_passkey(const cp_client::CpClient& client,
                          boost::asio::any_io_executor blocking_pool, std::string name) {
    cp_client::EndpointCall start_call;
    auto started =
        co_await call_on(client, EndpointId::PasskeyRegisterStart, std::move(start_call));
    if (!started) co_return std::unexpected(started.error().message());
    auto options = cp_client::read_passkey_register_start_resp(started->body);
    if (!options) {
        co_return std::unexpected(cp_client::store_error_text(cp_client::kDecodeError).message());
    }
    auto credential =
        co_await app::passkey_register_job(std::move(blocking_pool), std::move(options->sfida));
    if (!credential) co_return std::unexpected(credential.error());
    auto finish_body = cp_client::json_passkey_add({std::move(name), std::move(*credential)});
    auto finished =
        co_await call_with_body(client, EndpointId::PasskeyRegisterFinish, std::move(finish_body));
    if (!finished) co_return std::unexpected(registration_error(finished.error()));
    co_return Outcome{};
}

Task<Outcome> remove_passkey(const TwoStepLink& link, boost::asio::any_io_executor blocking_pool,
                             std::string id) {
    const cp_client::CpClient& client = *link.client;
    auto change = [&client, &id] { return cp_client::delete_passkey(client, id); };
    const storage::QueryPair query[] = {{"id", id}};
    std::string url = client.base_url() +
                      std::string(cp_client::endpoint(EndpointId::PasskeyDelete).path) + "?" +
                      storage::form_urlencoded_query(query);
    auto removed =
        co_await change_with_step_up(client, std::move(blocking_pool), change, std::move(url));
    if (!removed) co_return removed;
    // Without a passkey there is no second factor left for the record to stand for.
    auto left = co_await cp_client::list_passkeys(client);
    if (left && left->passkey.empty()) app::forget_trusted_device(link.email);
    co_return removed;
}

Task<Outcome> revoke_device(const cp_client::CpClient& client, std::string id) {
    cp_client::EndpointCall call{.query_values = {id}};
    auto revoked = co_await call_on(client, EndpointId::DeviceDelete, std::move(call));
    if (!revoked) co_return std::unexpected(revoked.error().message());
    co_return Outcome{};
}

Task<void> mfa_aggiungi_passkey_answer(CommandContext& context, std::string name) {
    Outcome outcome;
    {
        const auto guard = co_await context.state->session.mutex.lock();
        auto link = two_step_link(context.state->session.session);
        if (!link) {
            outcome = std::unexpected(link.error());
        } else {
            outcome =
                co_await add_passkey(*link->client, context.app.blocking_pool(), std::move(name));
            keep_authenticator(context.state->session.session);
        }
    }
    reply_outcome(context.call.reply, outcome);
}

Task<void> mfa_rimuovi_passkey_answer(CommandContext& context, std::string id) {
    Outcome outcome;
    {
        const auto guard = co_await context.state->session.mutex.lock();
        auto link = two_step_link(context.state->session.session);
        if (!link) {
            outcome = std::unexpected(link.error());
        } else {
            outcome = co_await remove_passkey(*link, context.app.blocking_pool(), std::move(id));
            keep_authenticator(context.state->session.session);
        }
    }
    reply_outcome(context.call.reply, outcome);
}

Task<void> mfa_revoca_dispositivo_answer(CommandContext& context, std::string id) {
    Outcome outcome;
    {
        const auto guard = co_await context.state->session.mutex.lock();
        auto link = two_step_link(context.state->session.session);
        if (!link) {
            outcome = std::unexpected(link.error());
        } else {
            outcome = co_await revoke_device(*link->client, std::move(id));
        }
    }
    reply_outcome(context.call.reply, outcome);
}

}  // namespace

CommandRow mfa_aggiungi_passkey_row() {
    return async_command<mfa_aggiungi_passkey_answer>("mfa_aggiungi_passkey", Arg<Text>{"nome"});
}

CommandRow mfa_rimuovi_passkey_row() {
    return async_command<mfa_rimuovi_passkey_answer>("mfa_rimuovi_passkey", Arg<Text>{"id"});
}

CommandRow mfa_revoca_dispositivo_row() {
    return async_command<mfa_revoca_dispositivo_answer>("mfa_revoca_dispositivo", Arg<Text>{"id"});
}

}  // namespace velmora::commands
