/*
 * Answers two page commands on two-step verification: one reads the account's passkeys, policy and
 * trusted devices, the other changes the policy. Both await the session mutex, take the client and
 * e-mail through two_step_link, and keep the lock across the service calls; the reply goes out
 * once the lock is released. Reading joins two service answers into one SecurityState, while a
 * change of policy goes through change_with_step_up and may end by forgetting this computer's
 * trust.
 */
#include <velmora/app/json_reasons.hpp>
#include <velmora/app/trusted_device.hpp>
#include <velmora/commands/account/two_step_settings.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/records/account_records.hpp>
#include <velmora/cp-client/device_records.hpp>
#include <velmora/webauthn/webauthn.hpp>

#include "client_endpoint.hpp"
#include "passkey_prompt.hpp"
#include "step_up_change.hpp"
#include "two_step_link.hpp"

namespace velmora::commands {
namespace {

using cp_client::MfaPolicy;

// "politica": a policy's number; 5 to 255 would otherwise have to mean something.
struct PolicyNumber {
    using type = MfaPolicy;
    static constexpr std::string_view expected = "a policy from 0 to 4";
    static Read<type> read(JsonCursor& cursor) {
        auto number = U8::read(cursor);
        if (!number) return std::unexpected(std::move(number.error()));
        // The bound is checked on the plain number, before the cast: with Mai as the highest
        // policy, a 200 is refused here and does not become an MfaPolicy.
        if (*number > static_cast<std::uint8_t>(MfaPolicy::Mai)) {
            return std::unexpected(app::invalid_value_reason("integer", expected));
        }
        return static_cast<MfaPolicy>(*number);
    }
};

// The flag starts false and counts only when the call itself succeeds, so a failing call reads as
// "no passkey can be made here".
bool passkey_can_be_made() {
    bool available = false;
    return webauthn::WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable(&available) ==
               webauthn::kSOk &&
           available;
}

SecurityState security_state(const cp_client::PasskeysResp& passkeys,
                             const cp_client::DispositiviResp& devices) {
    SecurityState state{.disponibile = passkey_can_be_made(),
                        .passkey = {},
                        .politica = static_cast<std::uint8_t>(passkeys.politica),
                        .dispositivi = {}};
    for (const auto& passkey : passkeys.passkey) {
        // The braces fill the record by position, so their order must follow the record's fields;
        // the same holds for the devices below.
        state.passkey.push_back({passkey.id, passkey.nome, passkey.creata});
    }
    for (const auto& device : devices.dispositivi) {
        state.dispositivi.push_back(
            {device.id, device.nome, device.creato, device.scade, device.corrente});
    }
    return state;
}

// Asks for the passkeys, then for the devices. The first failure ends it with that failure's text,
// so the page gets both lists or none.
Task<std::expected<SecurityState, std::string>> read_security_state(
    const cp_client::CpClient& client) {
    auto passkeys = co_await cp_client::list_passkeys(client);
    if (!passkeys) co_return std::unexpected(passkeys.error().message());
    cp_client::EndpointCall call;
    auto listed = co_await call_on(client, cp_client::EndpointId::Devices, std::move(call));
    if (!listed) co_return std::unexpected(listed.error().message());
    auto devices = cp_client::read_dispositivi_resp(listed->body);
    // An answer that arrived but cannot be decoded is reported with the text of kDecodeError.
    if (!devices) {
        co_return std::unexpected(cp_client::store_error_text(cp_client::kDecodeError).message());
    }
    co_return security_state(*passkeys, *devices);
}

Task<void> mfa_stato_answer(CommandContext& context) {
    std::expected<SecurityState, std::string> outcome;
    {
        const auto guard = co_await context.state->session.mutex.lock();
        auto link = two_step_link(context.state->session.session);
        if (!link) {
            outcome = std::unexpected(link.error());
        } else {
            outcome = co_await read_security_state(*link->client);
        }
    }
    reply_outcome(context.call.reply, outcome);
}

// Both the link and the client are used by reference across suspensions, so the caller must keep
// the link alive until this task ends, as mfa_politica_answer does. `change` builds a new task at
// each call, so the request can be made more than once.
Task<std::expected<void, std::string>> set_policy(const TwoStepLink& link,
                                                  boost::asio::any_io_executor blocking_pool,
                                                  MfaPolicy policy) {
    const cp_client::CpClient& client = *link.client;
    auto change = [&client, policy] { return cp_client::set_mfa_policy(client, policy); };
    std::string url =
        client.base_url() + std::string(cp_client::endpoint(cp_client::EndpointId::MfaPolicy).path);
    auto changed =
        co_await change_with_step_up(client, std::move(blocking_pool), change, std::move(url));
    // A change that failed leaves before the trusted-device record is touched: trust goes only
    // once the service has taken the new policy.
    if (!changed) co_return changed;
    // No computer stays trusted: this one's record would only be refused at the next sign-in.
    if (policy == MfaPolicy::Mai) app::forget_trusted_device(link.email);
    co_return changed;
}

Task<void> mfa_politica_answer(CommandContext& context, MfaPolicy policy) {
    // A default expected<void> is a success, so each branch below has to assign it before the
    // reply.
    std::expected<void, std::string> outcome;
    {
        const auto guard = co_await context.state->session.mutex.lock();
        auto link = two_step_link(context.state->session.session);
        if (!link) {
            outcome = std::unexpected(link.error());
        } else {
            const PasskeyPromptScope prompt(context, link->email);
            outcome = co_await set_policy(*link, context.app.blocking_pool(), policy);
            // Runs after a failed change too, since a ceremony may have taken place before the
            // failure. It reads the session, so it stays inside the lock.
            keep_authenticator(context.state->session.session);
        }
    }
    reply_outcome(context.call.reply, outcome);
}

}  // namespace

CommandRow mfa_stato_row() {
    return async_command<mfa_stato_answer>("mfa_stato");
}

CommandRow mfa_politica_row() {
    return async_command<mfa_politica_answer>("mfa_politica", Arg<PolicyNumber>{"politica"});
}

}  // namespace velmora::commands
