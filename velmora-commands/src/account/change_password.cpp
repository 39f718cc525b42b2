/*
 * Changes the account password by opening the account record with the current password and
 * wrapping it again under the new one. Without a cloud link only the local record is rewritten.
 * With one, the service's copy is opened as well and both records go to change_everywhere, while a
 * link without a client at hand is refused. The session mutex is held from the first look at the
 * session until the last save.
 */
#include <velmora/app/config_file.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/account/change_password.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/state/account_storage.hpp>

#include "new_password_rule.hpp"
#include "password_argument.hpp"
#include "password_everywhere.hpp"
#include "service_record_store.hpp"

namespace velmora::commands {
namespace {

using state::CoreError;

constexpr std::string_view kWrongCurrentText = "Password attuale non corretta.";

Task<void> change_password_answer(CommandContext& context, std::string current_argument,
                                  std::string new_argument) {
    // Both locked texts live in this coroutine's frame, so the views handed to change_password
    // stay valid until its await completes.
    const crypto::LockedText current = take_password(current_argument);
    const crypto::LockedText new_password = take_password(new_argument);
    reply_outcome(context.call.reply,
                  co_await change_password(*context.state, current.view(), new_password.view(),
                                           context.state->account_settings));
}

}  // namespace

Task<std::expected<void, std::string>> change_password(app::AppState& state,
                                                       std::string_view current_password,
                                                       std::string_view new_password,
                                                       app::AccountSettings settings) {
    // Judged before the mutex is awaited and before any record is opened, so a refused new
    // password costs neither.
    if (auto refusal = short_password_refusal(new_password)) co_return std::unexpected(*refusal);
    const auto guard = co_await state.session.mutex.lock();
    app::Session& session = state.session.session;
    if (!session.local_space) {
        co_return std::unexpected(app::i18n_error("err.non_autenticato", {}, "Non autenticato."));
    }
    // Either source is enough to count as linked. With a link in the config but no session.cloud,
    // linked is true and client is null, so the change stops below before any record is touched.
    const bool linked = session.cloud || app::load_config(state.config_path).cloud;
    const auto client = session.cloud ? session.cloud->client : nullptr;
    if (linked && !client) {
        co_return std::unexpected(app::i18n_error(
            "err.cloud.connettiti_per_pw", {},
            "Connettiti al tuo account Velmora per cambiare la password: la modifica deve "
            "aggiornare anche il cloud, altrimenti l'accesso al cloud resterebbe sulla vecchia "
            "password."));
    }
    // Opening the record is the proof of the current password. Only AuthFailed gets the
    // wrong-password text; other errors keep their own message.
    const auto local = co_await open_account_record_with(session.local_store, current_password);
    if (!local) {
        co_return std::unexpected(local.error().kind() == CoreError::Kind::AuthFailed
                                      ? std::string(kWrongCurrentText)
                                      : local.error().message());
    }
    if (client) {
        // The current password fills two places: the one the service accepts and the one that
        // opens its copy. They are equal here, while cloud_relink may pass two different ones.
        const CloudChange change{*client,
                                 service_record_store(*client),
                                 session.cloud->email,
                                 current_password,
                                 current_password,
                                 settings.opaque};
        // The local record may be passed along because it was opened with this same password.
        const auto cloud =
            co_await open_account_record_with(change.store, current_password, &*local);
        if (!cloud) co_return std::unexpected(service_copy_error(cloud.error()));
        co_return co_await change_everywhere(session, change, *cloud, *local, new_password,
                                             settings.kdf);
    }
    // The rewrapped record is complete before the save starts, so a failure to build it leaves the
    // stored one as it was.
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
