/*
 * Adds and removes passkeys and revokes trusted devices for the linked account. The three jobs
 * share one signature, so the linked_answer template can run any of them: it takes the session
 * mutex, finds the two-step link, sets the passkey prompt, awaits the job and replies once the
 * mutex is free. Adding and removing may run a passkey ceremony, which is why their rows pass true
 * and the authenticator is kept afterwards.
 */
#include <velmora/app/passkey_jobs.hpp>
#include <velmora/app/trusted_device.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/account/passkeys_devices.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/cp-client/passkey_records.hpp>
#include <velmora/storage/form_urlencoding.hpp>

#include "client_endpoint.hpp"
#include "passkey_prompt.hpp"
#include "step_up_change.hpp"
#include "two_step_link.hpp"

namespace velmora::commands {
namespace {

using cp_client::EndpointId;
using Outcome = std::expected<void, std::string>;

// Puts the service's message in the "errore" parameter and in the fallback text alike. Used for
// the finish call alone; the earlier steps of add_passkey return their errors unwrapped.
std::string registration_error(const storage::StorageError& error) {
    const std::string text = error.message();
    const app::ErrorParameter parameters[] = {{"errore", text}};
    return app::i18n_error("err.passkey.registrazione", parameters,
                           "Registrazione della passkey non riuscita: " + text);
}

Task<Outcome> add_passkey(const TwoStepLink& link, boost::asio::any_io_executor blocking_pool,
                          std::string name) {
    const cp_client::CpClient& client = *link.client;
    cp_client::EndpointCall start_call;
    auto started =
        co_await call_on(client, EndpointId::PasskeyRegisterStart, std::move(start_call));
    if (!started) co_return std::unexpected(started.error().message());
    auto options = cp_client::read_passkey_register_start_resp(started->body);
    if (!options) {
        co_return std::unexpected(cp_client::store_error_text(cp_client::kDecodeError).message());
    }
    // The credential is made on this computer before the service has accepted it; the finish call
    // below registers it there.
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
    // Passed on as a callable, not as a started call, so change_with_step_up decides when the
    // deletion runs. It captures by reference, which holds because this coroutine awaits the whole
    // change.
    auto change = [&client, &id] { return cp_client::delete_passkey(client, id); };
    // The id is encoded before it joins the URL, so its characters cannot break the query: "a+b"
    // becomes "id=a%2Bb".
    const storage::QueryPair query[] = {{"id", id}};
    std::string url = client.base_url() +
                      std::string(cp_client::endpoint(EndpointId::PasskeyDelete).path) + "?" +
                      storage::form_urlencoded_query(query);
    auto removed =
        co_await change_with_step_up(client, std::move(blocking_pool), change, std::move(url));
    // A failed removal stops here, so the trusted device record is not touched.
    if (!removed) co_return removed;
    // Without a passkey there is no second factor left for the record to stand for.
    auto left = co_await cp_client::list_passkeys(client);
    // When the list cannot be read the record stays, and the removal still counts as done. With
    // two passkeys, removing one leaves one in the list and the record stays too.
    if (left && left->passkey.empty()) app::forget_trusted_device(link.email);
    co_return removed;
}

// A device's trust is revoked without a second factor.
Task<Outcome> revoke_device(const TwoStepLink& link, boost::asio::any_io_executor /*blocking_pool*/,
                            std::string id) {
    cp_client::EndpointCall call{.query_values = {id}};
    auto revoked = co_await call_on(*link.client, EndpointId::DeviceDelete, std::move(call));
    if (!revoked) co_return std::unexpected(revoked.error().message());
    co_return Outcome{};
}

using LinkedWork = Task<Outcome> (*)(const TwoStepLink&, boost::asio::any_io_executor, std::string);

// Work on the session's two-step link, under the session mutex. A ceremony may change the
// application authenticator's credentials, so the commands that run one keep them afterwards.
template <LinkedWork Work, bool RunsCeremony>
Task<void> linked_answer(CommandContext& context, std::string argument) {
    Outcome outcome;
    {
        const auto guard = co_await context.state->session.mutex.lock();
        // Looked up under the lock and kept in this frame, so the job can hold it by reference
        // across its awaits.
        auto link = two_step_link(context.state->session.session);
        if (!link) {
            outcome = std::unexpected(link.error());
        } else {
            // Declared after the guard and so destroyed before the mutex is released: the prompt
            // reads the session's store under that hold.
            const PasskeyPromptScope prompt(context, link->email);
            outcome = co_await Work(*link, context.app.blocking_pool(), std::move(argument));
            // Runs after a failed job too, since a ceremony can have made a credential before the
            // service refused the finish call.
            if (RunsCeremony) keep_authenticator(context.state->session.session);
        }
    }
    reply_outcome(context.call.reply, outcome);
}

}  // namespace

CommandRow mfa_aggiungi_passkey_row() {
    return async_command<linked_answer<add_passkey, true>>("mfa_aggiungi_passkey",
                                                           Arg<Text>{"nome"});
}

CommandRow mfa_rimuovi_passkey_row() {
    return async_command<linked_answer<remove_passkey, true>>("mfa_rimuovi_passkey",
                                                              Arg<Text>{"id"});
}

// False because revoking runs no ceremony, so there are no changed credentials to keep.
CommandRow mfa_revoca_dispositivo_row() {
    return async_command<linked_answer<revoke_device, false>>("mfa_revoca_dispositivo",
                                                              Arg<Text>{"id"});
}

}  // namespace velmora::commands
