/*
 * Resets the account password with a recovery key and answers the "recover" command. The command
 * wrapper locks both arguments and lends views of them to recover, which checks the new password,
 * takes the session mutex and hands the work to the state layer. The session's local store is the
 * only store passed on.
 */
#include <velmora/app/account_settings.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/account/recover.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/state/local_account.hpp>

#include "new_password_rule.hpp"
#include "password_argument.hpp"

namespace velmora::commands {
namespace {

Task<void> recover_answer(CommandContext& context, std::string key_argument,
                          std::string password_argument) {
    // These live in this coroutine's frame until recover has completed, which keeps the views
    // passed to it valid across its suspensions.
    const crypto::LockedText key = take_password(key_argument);
    const crypto::LockedText password = take_password(password_argument);
    reply_outcome(context.call.reply, co_await recover(*context.state, key.view(), password.view(),
                                                       context.state->account_settings.kdf));
}

}  // namespace

Task<std::expected<void, std::string>> recover(app::AppState& state, std::string_view recovery_key,
                                               std::string_view new_password,
                                               crypto::KdfParams kdf) {
    // Checked before the lock, so a refused password neither waits for the mutex nor gets the
    // recovery key tried.
    if (auto refusal = short_password_refusal(new_password)) co_return std::unexpected(*refusal);
    const auto guard = co_await state.session.mutex.lock();
    const auto reset = co_await state::recover_account(state.session.session.local_store,
                                                       recovery_key, new_password, kdf);
    if (!reset) {
        co_return std::unexpected(app::i18n_error("err.recovery.non_valida", {},
                                                  "Recovery key non valida. Controlla di averla "
                                                  "copiata per intero, senza spazi in più."));
    }
    co_return std::expected<void, std::string>{};
}

CommandRow recover_row() {
    return async_command<recover_answer>("recover", Arg<Text>{"recoveryKey"},
                                         Arg<Text>{"newPassword"});
}

}  // namespace velmora::commands
