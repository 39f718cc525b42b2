/*
 * Creates the local account from a password and leaves the session open on it. The command row
 * hands the page's argument to create_local_account, which judges the password first, then takes
 * the session mutex, makes sure no account record exists, creates one and puts the new key and
 * local space in the session. A refusal comes back as text and leaves the session's key and space
 * as they were.
 */
#include <velmora/app/account_settings.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/account/create_local_account.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/state/account_storage.hpp>
#include <velmora/state/local_account.hpp>

#include "new_password_rule.hpp"
#include "password_argument.hpp"

namespace velmora::commands {
namespace {

Task<void> create_local_account_answer(CommandContext& context, std::string password_argument) {
    const crypto::LockedText password = take_password(password_argument);
    reply_outcome(context.call.reply,
                  co_await create_local_account(*context.state, password.view(),
                                                context.state->account_settings.kdf));
}

}  // namespace

Task<std::expected<void, std::string>> create_local_account(app::AppState& state,
                                                            std::string_view password,
                                                            crypto::KdfParams kdf) {
    // Without this an empty password would be refused as too short, with the other text.
    if (password.empty()) {
        co_return std::unexpected(
            app::i18n_error("err.pw.vuota", {}, "La password non può essere vuota."));
    }
    // Counted in code points, not bytes: "città12" is 8 bytes but 7 code points, so it is refused.
    if (auto refusal = short_password_refusal(password)) co_return std::unexpected(*refusal);
    // Held from the look-up to the new space, so two calls cannot both find no record and both
    // create one.
    const auto guard = co_await state.session.mutex.lock();
    app::Session& session = state.session.session;
    const auto found = co_await state::find_account_record(session.local_store);
    if (!found) co_return std::unexpected(found.error().message());
    if (*found) {
        co_return std::unexpected(
            state::CoreError(state::CoreError::Kind::AccountExists).message());
    }
    auto user_key = co_await state::create_account(session.local_store, password, kdf);
    if (!user_key) co_return std::unexpected(user_key.error().message());
    // open_local_space is given only the session, so the key is stored there first.
    session.user_key = std::make_shared<const crypto::LockedKey>(std::move(*user_key));
    session.local_space = app::open_local_space(session);
    co_return std::expected<void, std::string>{};
}

CommandRow create_local_account_row() {
    return async_command<create_local_account_answer>("create", Arg<Text>{"password"});
}

}  // namespace velmora::commands
