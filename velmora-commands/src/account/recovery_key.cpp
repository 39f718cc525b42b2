/*
 * Tells whether the account has a recovery key, and makes a new one in stages under the session
 * mutex. The key is staged, the service's copy is saved where there is one, the key is shown, and
 * then the settled record is saved in both places. The key is thus shown only once the service,
 * where it keeps a copy, has accepted the staged record. Failures before the showing are returned;
 * later ones are only logged, as the page already has the key.
 */
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/account/recovery_key.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/state/account_storage.hpp>
#include <velmora/state/local_account.hpp>

#include "password_argument.hpp"
#include "service_record_store.hpp"

namespace velmora::commands {
namespace {

// Whether the cloud space is the one this computer's user key opens, so that the local record
// is also the account's own.
bool cloud_under_local_key(const app::Session& session) {
    // Needs session.cloud to be set; service_copy_of tests that before it calls.
    if (!session.cloud->space || !session.user_key) return false;
    const auto& master = session.cloud->space->master_key();
    return master && std::ranges::equal(master->view(), session.user_key->view());
}

void log_save_failure(std::string_view where, const state::CoreError& error) {
    app::shell_log("generate_recovery: record non salvato (" + std::string(where) +
                   "): " + error.message());
}

// The service's record store when the service keeps this computer's record as the account's
// own; none otherwise.
std::shared_ptr<storage::BlobStore> service_copy_of(const app::Session& session) {
    // A cloud space under another user key gives no store, so the local record is never written
    // over a copy that belongs to a different key.
    if (!session.cloud || !session.cloud->client || !cloud_under_local_key(session)) return {};
    return service_record_store(*session.cloud->client);
}

Task<void> has_recovery_answer(CommandContext& context) {
    reply_outcome(context.call.reply, co_await has_recovery(*context.state));
}

Task<void> generate_recovery_answer(CommandContext& context, std::string password_argument) {
    const crypto::LockedText password = take_password(password_argument);
    auto& reply = context.call.reply;
    const auto made = co_await generate_recovery(
        *context.state, password.view(), [&reply](const crypto::LockedText& key) {
            // The JSON value holds a plain copy of the key. get_ref reaches the string inside it,
            // so the wipe below hits that very buffer and not another copy.
            nlohmann::ordered_json answer = key.view();
            reply.succeed_ordered(answer);
            crypto::wipe_copy(answer.get_ref<std::string&>());
        });
    // Success was already answered from the callback. Once the key is shown generate_recovery
    // cannot fail, so the command gets one reply.
    if (!made) reply.fail(made.error());
}

}  // namespace

Task<std::expected<bool, std::string>> has_recovery(app::AppState& state) {
    const auto guard = co_await state.session.mutex.lock();
    const auto record = co_await state::load_account_record(state.session.session.local_store);
    if (record) co_return record->recovery.has_value();
    // No account yet is an ordinary "no", not an error.
    if (record.error().kind() == state::CoreError::Kind::NoAccount) co_return false;
    co_return std::unexpected(record.error().message());
}

Task<std::expected<void, std::string>> generate_recovery(
    app::AppState& state, std::string_view current_password,
    const std::function<void(const crypto::LockedText&)>& show) {
    const auto guard = co_await state.session.mutex.lock();
    const app::Session& session = state.session.session;
    if (!session.local_space) {
        co_return std::unexpected(app::i18n_error("err.non_autenticato", {}, "Non autenticato."));
    }
    auto staged = co_await state::stage_recovery_key(session.local_store, current_password);
    if (!staged) co_return std::unexpected(staged.error().message());
    // The plain text is wiped right after the locked copy is made, before the waits on the service
    // below.
    const crypto::LockedText key(staged->text);
    crypto::wipe_copy(staged->text);

    const auto service = service_copy_of(session);
    if (service) {
        const auto kept = co_await state::save_account_record(service, staged->record);
        if (!kept) {
            log_save_failure("servizio", kept.error());
            // The key was not shown, so its staged record is withdrawn locally. If that fails too
            // it is only logged: the caller gets the service's error, which stopped the work.
            const auto withdrawn = co_await state::save_account_record(
                session.local_store, state::withdrawn_recovery(staged->record));
            if (!withdrawn) log_save_failure("locale", withdrawn.error());
            co_return std::unexpected(kept.error().message());
        }
    }
    show(key);

    const auto settled = state::settled_recovery(std::move(staged->record));
    if (service) {
        // A failure here leaves the service with the staged record it accepted above, so the local
        // save still goes ahead.
        const auto saved = co_await state::save_account_record(service, settled);
        if (!saved) log_save_failure("servizio", saved.error());
    }
    const auto saved = co_await state::save_account_record(session.local_store, settled);
    if (!saved) log_save_failure("locale", saved.error());
    co_return std::expected<void, std::string>{};
}

CommandRow has_recovery_row() {
    return async_command<has_recovery_answer>("has_recovery");
}

CommandRow generate_recovery_row() {
    return async_command<generate_recovery_answer>("generate_recovery", Arg<Text>{"current"});
}

}  // namespace velmora::commands
