/*
 * Signs in to the local account and, when the config has a cloud link, reconnects the cloud as
 * well. Under the session mutex, login unlocks the record, stores the key, loads the
 * authenticator, opens and tidies the local space and then runs the cloud part; once the mutex is
 * free it starts the background work. The local unlock is the only step whose error is returned: a
 * cloud that times out or refuses still leaves the user signed in locally.
 */
#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <velmora/app/config_file.hpp>
#include <velmora/app/disk_reclaim.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/app/session_expiry_watch.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/sync_resume.hpp>
#include <velmora/commands/account/application_authenticator.hpp>
#include <velmora/commands/account/login.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/texts/error_texts.hpp>
#include <velmora/engine/disk_local_dirs.hpp>
#include <velmora/engine/disk_purge.hpp>
#include <velmora/state/account_storage.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/local_account.hpp>

#include "linked_cloud.hpp"
#include "passkey_prompt.hpp"
#include "password_argument.hpp"

namespace velmora::commands {
namespace {

using SteadyClock = std::chrono::steady_clock;

long long login_elapsed_ms(SteadyClock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since)
        .count();
}

Task<void> prepare_local_catalog(const engine::Space& space, std::uint64_t now) {
    (void)co_await engine::purge_expired_disks(space, now, engine::kDiskTrashRetentionSecs);
    // Read after the purge. When the catalog cannot be loaded nothing is removed, as there are no
    // entries to tell an orphan by.
    if (const auto entries = co_await state::load_disk_catalog(space.records())) {
        engine::remove_orphan_disk_dirs(space, *entries);
    }
}

Task<void> login_answer(CommandContext& context, std::string password_argument) {
    const crypto::LockedText password = take_password(password_argument);
    // The sign-in's second factor confirms on this page, for the linked account.
    const auto link = app::load_config(context.state->config_path).cloud;
    // Lives until the reply has been made, so it covers a ceremony run during the cloud
    // reconnection; without a link the account name is empty.
    const PasskeyPromptScope prompt(context, link ? link->email : "");
    reply_outcome(context.call.reply, co_await login(context.app, context.state, password.view(),
                                                     context.state->account_settings));
}

}  // namespace

// The password is only a view, so the caller has to keep its bytes alive until the task ends;
// login_answer does so with its LockedText.
Task<std::expected<bool, std::string>> login(desktop::App app, std::shared_ptr<app::AppState> state,
                                             std::string_view password,
                                             app::AccountSettings settings) {
    const auto t0 = SteadyClock::now();
    bool timed_out = false;
    {
        const auto guard = co_await state->session.mutex.lock();
        app::Session& session = state->session.session;
        // A failed unlock returns before the session is changed, so an earlier key and space stay
        // in place.
        auto user_key = co_await state::unlock_account(session.local_store, password);
        if (!user_key)
            co_return std::unexpected(data_format_error_text(user_key.error().message()));
        session.user_key = std::make_shared<const crypto::LockedKey>(std::move(*user_key));
        // Comes before the cloud part, which may run a passkey ceremony with the authenticator.
        load_authenticator(session.user_key->view());
        session.local_space = app::open_local_space(session);
        app::log_timing(
            fmt::format("login.local ms={} (core_login locale, Argon2id)", login_elapsed_ms(t0)));
        co_await prepare_local_catalog(*session.local_space, settings.unix_now());
        const app::Config config = app::load_config(state->config_path);
        if (config.cloud) {
            timed_out = co_await reconnect_linked_cloud(app, session, *state->shell_clock, config,
                                                        password, settings);
            // A ceremony may have changed the authenticator's credentials, so they are saved
            // whatever the cloud's outcome, a timeout included.
            save_authenticator(session.user_key->view());
        }
    }
    // Skipped only when the limit passed: a sign-in without a link, or one whose cloud answered
    // with an error, still starts it.
    if (!timed_out) app::spawn_sync_resume(app.runtime(), state);
    app::log_timing(fmt::format("login.total ms={}", login_elapsed_ms(t0)));
    // Detached, so login returns without waiting for it.
    boost::asio::co_spawn(app.runtime(), app::resume_reclaims(state), boost::asio::detached);
    app::start_session_expiry_watch(app);
    // The bool does not say whether the sign-in worked; a failed one is on the error side.
    co_return state::take_account_restored_from_backup();
}

CommandRow login_row() {
    return async_command<login_answer>("login", Arg<Text>{"password"});
}

}  // namespace velmora::commands
