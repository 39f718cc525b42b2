#include <velmora/app/config_file.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/account/change_password.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/crypto/key_wrap.hpp>
#include <velmora/state/account_storage.hpp>
#include <velmora/state/local_account.hpp>
#include <velmora/types/text_bytes.hpp>

#include "new_password_rule.hpp"
#include "password_argument.hpp"
#include "service_password.hpp"
#include "service_record_store.hpp"

namespace velmora::commands {
namespace {

using state::AccountRecord;
using state::CoreError;

constexpr std::string_view kWrongCurrentText = "Password attuale non corretta.";

std::string parameter_error(std::string_view key, std::string_view italian_prefix,
                            const std::string& text) {
    const app::ErrorParameter parameters[] = {{"errore", text}};
    return app::i18n_error(key, parameters, std::string(italian_prefix) + text);
}

std::string service_password_error(const storage::StorageError& error) {
    return parameter_error("err.cloud.pw_cambio",
                           "Cambio password cloud non riuscito: ", error.message());
}

std::string service_copy_error(const CoreError& error) {
    return parameter_error("err.cloud.identita_aggiorna",
                           "Aggiornamento identità cloud non riuscito: ", error.message());
}

struct OpenedRecord {
    AccountRecord record;
    crypto::LockedKey user_key;
};

// The stored record and the user key its password wrap gives for `password`; a wrap that does
// not open is AuthFailed.
Task<std::expected<OpenedRecord, CoreError>> open_account_record_with(
    std::shared_ptr<storage::BlobStore> store, std::string_view password) {
    auto record = co_await state::load_account_record(std::move(store));
    if (!record) co_return std::unexpected(record.error());
    const auto password_key = crypto::password_kdf(password, record->salt, record->kdf);
    if (!password_key) co_return std::unexpected(CoreError::from_crypto(password_key.error()));
    auto user_key = crypto::unwrap_user_key(password_key->view(), record->wrapped_uk);
    if (!user_key) co_return std::unexpected(CoreError(CoreError::Kind::AuthFailed));
    co_return OpenedRecord{std::move(*record), std::move(*user_key)};
}

std::expected<AccountRecord, CoreError> rewrapped_record(const OpenedRecord& opened,
                                                         std::string_view new_password,
                                                         const crypto::KdfParams& kdf) {
    return state::create_account_secrets(opened.user_key.view(), new_password,
                                         opened.record.recovery, kdf);
}

struct CloudChange {
    const cp_client::CpClient& client;
    std::shared_ptr<storage::BlobStore> store;
    std::string email;
    std::string_view current_password;
    cp_client::OpaqueConfig opaque;
};

// After a failed write that followed the service's password change: the current password
// registered again, and the old copy of the record put back when it had been replaced.
Task<void> put_back_service_state(const CloudChange& change, const AccountRecord* old_copy,
                                  std::string_view failure) {
    std::string put_back_failures;
    if (old_copy) {
        const auto restored = co_await state::save_account_record(change.store, *old_copy);
        if (!restored) put_back_failures += "copia del servizio: " + restored.error().message();
    }
    const auto registered = co_await register_service_password(
        change.client, change.email, text_bytes(change.current_password), change.opaque);
    if (!registered) {
        if (!put_back_failures.empty()) put_back_failures += "; ";
        put_back_failures += "password del servizio: " + registered.error().message();
    }
    if (put_back_failures.empty()) co_return;
    app::shell_log("change_password: " + std::string(failure) + "; ripristino non riuscito (" +
                   put_back_failures + ")");
}

Task<std::expected<void, std::string>> change_everywhere(app::Session& session,
                                                         const CloudChange& change,
                                                         const OpenedRecord& local,
                                                         std::string_view new_password,
                                                         const crypto::KdfParams& kdf) {
    const auto cloud = co_await open_account_record_with(change.store, change.current_password);
    if (!cloud) co_return std::unexpected(service_copy_error(cloud.error()));
    const auto new_cloud = rewrapped_record(*cloud, new_password, kdf);
    if (!new_cloud) co_return std::unexpected(service_copy_error(new_cloud.error()));
    const auto new_local = rewrapped_record(local, new_password, kdf);
    if (!new_local) co_return std::unexpected(new_local.error().message());

    const auto registered = co_await register_service_password(
        change.client, change.email, text_bytes(new_password), change.opaque);
    if (!registered) co_return std::unexpected(service_password_error(registered.error()));
    const auto copy_saved = co_await state::save_account_record(change.store, *new_cloud);
    if (!copy_saved) {
        const std::string error = service_copy_error(copy_saved.error());
        const std::string failure = "copia del servizio: " + copy_saved.error().message();
        co_await put_back_service_state(change, nullptr, failure);
        co_return std::unexpected(error);
    }
    const auto local_saved = co_await state::save_account_record(session.local_store, *new_local);
    if (!local_saved) {
        const std::string error = local_saved.error().message();
        const std::string failure = "record locale: " + error;
        co_await put_back_service_state(change, &cloud->record, failure);
        co_return std::unexpected(error);
    }
    co_return std::expected<void, std::string>{};
}

Task<void> change_password_answer(CommandContext& context, std::string current_argument,
                                  std::string new_argument) {
    const crypto::LockedText current = take_password(current_argument);
    const crypto::LockedText new_password = take_password(new_argument);
    reply_outcome(context.call.reply,
                  co_await change_password(*context.state, current.view(), new_password.view(),
                                           account_settings()));
}

}  // namespace

Task<std::expected<void, std::string>> change_password(app::AppState& state,
                                                       std::string_view current_password,
                                                       std::string_view new_password,
                                                       AccountSettings settings) {
    if (auto refusal = short_password_refusal(new_password)) co_return std::unexpected(*refusal);
    const auto guard = co_await state.session.mutex.lock();
    app::Session& session = state.session.session;
    if (!session.local_space) {
        co_return std::unexpected(app::i18n_error("err.non_autenticato", {}, "Non autenticato."));
    }
    const bool linked = session.cloud || app::load_config(state.config_path).cloud;
    const auto client = session.cloud ? session.cloud->client : nullptr;
    if (linked && !client) {
        co_return std::unexpected(app::i18n_error(
            "err.cloud.connettiti_per_pw", {},
            "Connettiti al tuo account Velmora per cambiare la password: la modifica deve "
            "aggiornare anche il cloud, altrimenti l'accesso al cloud resterebbe sulla vecchia "
            "password."));
    }
    const auto local = co_await open_account_record_with(session.local_store, current_password);
    if (!local) {
        co_return std::unexpected(local.error().kind() == CoreError::Kind::AuthFailed
                                      ? std::string(kWrongCurrentText)
                                      : local.error().message());
    }
    if (client) {
        const CloudChange change{*client, service_record_store(*client), session.cloud->email,
                                 current_password, settings.opaque};
        co_return co_await change_everywhere(session, change, *local, new_password, settings.kdf);
    }
    const auto new_local = rewrapped_record(*local, new_password, settings.kdf);
    if (!new_local) co_return std::unexpected(new_local.error().message());
    const auto saved = co_await state::save_account_record(session.local_store, *new_local);
    if (!saved) co_return std::unexpected(saved.error().message());
    co_return std::expected<void, std::string>{};
}

CommandRow change_password_row() {
    return async_command<change_password_answer>("change_password", Arg<Text>{"current"},
                                                 Arg<Text>{"newPassword"});
}

}  // namespace velmora::commands
