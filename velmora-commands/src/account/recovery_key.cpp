#include <algorithm>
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
    if (!session.cloud->space || !session.user_key) return false;
    const auto& master = session.cloud->space->master_key();
    return master && std::ranges::equal(master->view(), session.user_key->view());
}

void log_copy_failure(std::string_view step, const std::string& error) {
    app::shell_log("generate_recovery: copia sul servizio non riuscita (" + std::string(step) +
                   "): " + error);
}

// The local record's bytes onto the service's record store: "account", then "account.bak".
Task<void> copy_record_to_service(const app::Session& session) {
    const auto bytes = co_await state::read_account_bytes(session.local_store);
    if (!bytes) {
        log_copy_failure("lettura locale", bytes.error().message());
        co_return;
    }
    const auto service = service_record_store(*session.cloud->client);
    const auto first = co_await service->put(state::kAccountObject, *bytes);
    if (!first) {
        log_copy_failure(state::kAccountObject, first.error().message());
        co_return;
    }
    const auto second = co_await service->put(state::kAccountBackupObject, *bytes);
    if (!second) log_copy_failure(state::kAccountBackupObject, second.error().message());
}

Task<void> has_recovery_answer(CommandContext& context) {
    reply_outcome(context.call.reply, co_await has_recovery(*context.state));
}

Task<void> generate_recovery_answer(CommandContext& context, std::string password_argument) {
    const crypto::LockedText password = take_password(password_argument);
    const auto key = co_await generate_recovery(*context.state, password.view());
    if (!key) {
        context.call.reply.fail(key.error());
        co_return;
    }
    nlohmann::ordered_json answer = key->view();
    context.call.reply.succeed_ordered(answer);
    crypto::wipe_copy(answer.get_ref<std::string&>());
}

}  // namespace

Task<std::expected<bool, std::string>> has_recovery(app::AppState& state) {
    const auto guard = co_await state.session.mutex.lock();
    const auto record = co_await state::load_account_record(state.session.session.local_store);
    if (record) co_return record->recovery.has_value();
    if (record.error().kind() == state::CoreError::Kind::NoAccount) co_return false;
    co_return std::unexpected(record.error().message());
}

Task<std::expected<crypto::LockedText, std::string>> generate_recovery(
    app::AppState& state, std::string_view current_password) {
    const auto guard = co_await state.session.mutex.lock();
    const app::Session& session = state.session.session;
    if (!session.local_space) {
        co_return std::unexpected(app::i18n_error("err.non_autenticato", {}, "Non autenticato."));
    }
    auto made = co_await state::make_recovery_key(session.local_store, current_password);
    if (!made) co_return std::unexpected(made.error().message());
    crypto::LockedText key(*made);
    crypto::wipe_copy(*made);
    if (session.cloud && session.cloud->client && cloud_under_local_key(session)) {
        co_await copy_record_to_service(session);
    }
    co_return std::move(key);
}

CommandRow has_recovery_row() {
    return async_command<has_recovery_answer>("has_recovery");
}

CommandRow generate_recovery_row() {
    return async_command<generate_recovery_answer>("generate_recovery", Arg<Text>{"current"});
}

}  // namespace velmora::commands
