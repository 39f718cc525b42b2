/*
 * Runs the email verification calls of a linked account: requesting a verification, confirming it
 * with a code and reading the status. Each answer takes the session mutex, gets the client through
 * linked_client, makes one service call and turns a failure into text for the page. The lock is
 * kept while the service is awaited and released before the reply is sent.
 */
#include <velmora/app/user_error.hpp>
#include <velmora/commands/account/email_verification.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/cp-client/email_verification_records.hpp>
#include <velmora/cp-client/service_failure.hpp>

#include "client_endpoint.hpp"

namespace velmora::commands {
namespace {

using cp_client::EndpointId;
using storage::StorageError;

constexpr std::string_view kCodeRefused = "Codice non valido o scaduto.";
// Matched against the start of the error's detail; a Backend error whose detail starts otherwise
// keeps its own message.
constexpr std::string_view kClientErrorPrefix = "HTTP status client error (";

std::string not_linked_error() {
    return app::i18n_error("err.cloud.connettiti", {}, "Connettiti a un account Velmora.");
}

std::string offline_error() {
    return app::i18n_error("err.offline.verifica_email", {},
                           "Sei offline: connettiti per verificare l'email.");
}

// The service answered the code itself with a refusal; a 401 is SessionExpired, not this.
bool code_refused(const StorageError& error) {
    return error.kind == storage::StorageErrorKind::Backend &&
           error.detail.starts_with(kClientErrorPrefix);
}

// The link's client, or the text of the missing link or client.
std::expected<std::shared_ptr<const cp_client::CpClient>, std::string> linked_client(
    const app::Session& session, std::string_view offline_text) {
    // The link is looked at first: no cloud means no account is linked, while a cloud without a
    // client is a linked account that is offline. The caller's offline_text serves the second case
    // alone.
    if (!session.cloud) return std::unexpected(not_linked_error());
    if (!session.cloud->client) return std::unexpected(std::string(offline_text));
    // A shared pointer, so the client lives on in the caller for the whole awaited call.
    return session.cloud->client;
}

Task<void> request_email_verification_answer(CommandContext& context) {
    // Starts as success, since a default std::expected<void> holds a value; the branches below
    // write only failures.
    std::expected<void, std::string> outcome;
    {
        const auto guard = co_await context.state->session.mutex.lock();
        const app::Session& session = context.state->session.session;
        auto client = linked_client(session, offline_error());
        if (!client) {
            outcome = std::unexpected(client.error());
        } else {
            // The address comes from the session's link, not from the page; linked_client has
            // already made sure that cloud is set.
            auto body = cp_client::json_email({session.cloud->email});
            auto reply =
                co_await call_with_body(**client, EndpointId::VerifyRequest, std::move(body));
            if (!reply) outcome = std::unexpected(reply.error().message());
        }
    }
    reply_outcome(context.call.reply, outcome);
}

Task<void> confirm_email_answer(CommandContext& context, std::string code) {
    std::expected<void, std::string> outcome;
    {
        const auto guard = co_await context.state->session.mutex.lock();
        auto client = linked_client(context.state->session.session, offline_error());
        if (!client) {
            outcome = std::unexpected(client.error());
        } else {
            auto body = cp_client::json_code({std::move(code)});
            auto reply =
                co_await call_with_body(**client, EndpointId::VerifyConfirm, std::move(body));
            if (!reply) {
                // Only a refusal of the code gets the fixed text; an expired session, for one,
                // keeps the error's own message.
                outcome = std::unexpected(code_refused(reply.error()) ? std::string(kCodeRefused)
                                                                      : reply.error().message());
            }
        }
    }
    reply_outcome(context.call.reply, outcome);
}

Task<void> email_verified_answer(CommandContext& context) {
    // Starts as the value false, not as an error, so each branch below has to write it.
    std::expected<bool, std::string> outcome;
    {
        const auto guard = co_await context.state->session.mutex.lock();
        auto client = linked_client(context.state->session.session, "Sei offline.");
        if (!client) {
            outcome = std::unexpected(client.error());
        } else {
            cp_client::EndpointCall call;
            auto reply = co_await call_on(**client, EndpointId::VerifyStatus, std::move(call));
            if (!reply) {
                outcome = std::unexpected(reply.error().message());
            } else if (auto status = cp_client::read_verify_status_resp(reply->body)) {
                outcome = status->verified;
            } else {
                // A reply that came but cannot be read is reported as an error, not taken for an
                // unverified email.
                outcome =
                    std::unexpected(cp_client::store_error_text(cp_client::kDecodeError).message());
            }
        }
    }
    reply_outcome(context.call.reply, outcome);
}

}  // namespace

CommandRow request_email_verification_row() {
    return async_command<request_email_verification_answer>("request_email_verification");
}

CommandRow confirm_email_row() {
    return async_command<confirm_email_answer>("confirm_email", Arg<Text>{"code"});
}

CommandRow email_verified_row() {
    return async_command<email_verified_answer>("email_verified");
}

}  // namespace velmora::commands
