/*
 * Signs the linked account in again with the password of this computer's record. The work is split
 * in three: under the session mutex the password is checked and the old cloud part dropped, then
 * the cloud mounts are released with the mutex free, and then the mutex is taken again for the new
 * sign-in. Sync and the session expiry watch start last. A sign-in that fails is not answered as
 * an error; the bool tells whether the session came back online.
 */
#include <velmora/app/config_file.hpp>
#include <velmora/app/session_expiry_watch.hpp>
#include <velmora/app/sign_out.hpp>
#include <velmora/app/sync_resume.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/account/application_authenticator.hpp>
#include <velmora/commands/account/cloud_reconnect.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/texts/error_texts.hpp>
#include <velmora/state/local_account.hpp>

#include "linked_cloud.hpp"
#include "passkey_prompt.hpp"
#include "password_argument.hpp"

namespace velmora::commands {
namespace {

Task<void> cloud_reconnect_answer(CommandContext& context, std::string password_argument) {
    const crypto::LockedText password = take_password(password_argument);
    // The sign-in's second factor confirms on this page, for the linked account.
    const auto link = app::load_config(context.state->config_path).cloud;
    // An unlinked computer gets an empty email here; the refusal itself comes from leave_cloud.
    const PasskeyPromptScope prompt(context, link ? link->email : "");
    reply_outcome(context.call.reply,
                  co_await cloud_reconnect(context.app, context.state, password.view(),
                                           context.state->account_settings));
}

// The link to sign in to again, once the password opens this computer's record; the cloud part
// is dropped. The caller holds the session mutex.
Task<std::expected<app::Config, std::string>> leave_cloud(app::AppState& state,
                                                          std::string_view password) {
    app::Session& session = state.session.session;
    if (!session.user_key) {
        co_return std::unexpected(app::i18n_error("err.non_autenticato_locale", {},
                                                  "Accedi prima al tuo spazio locale."));
    }
    app::Config config = app::load_config(state.config_path);
    if (!config.cloud) {
        co_return std::unexpected(
            app::i18n_error("err.cloud.non_collegato", {},
                            "Questo computer non è collegato a un account Velmora."));
    }
    // Comes before the reset, so a mistyped password leaves the present cloud session in place.
    // What was opened serves only as proof and is dropped.
    const auto opened = co_await state::unlock_account(session.local_store, password);
    if (!opened) co_return std::unexpected(data_format_error_text(opened.error().message()));
    session.cloud.reset();
    co_return config;
}

}  // namespace

Task<std::expected<bool, std::string>> cloud_reconnect(desktop::App app,
                                                       std::shared_ptr<app::AppState> state,
                                                       std::string_view password,
                                                       app::AccountSettings settings) {
    std::expected<app::Config, std::string> config;
    {
        const auto guard = co_await state->session.mutex.lock();
        config = co_await leave_cloud(*state, password);
    }
    if (!config) co_return std::unexpected(std::move(config.error()));
    // Sits between the two locked blocks, so other users of the session need not wait for the
    // blocking pool to finish with the mounts. A failure returns here with session.cloud already
    // empty and no new sign-in tried.
    const auto released =
        co_await app::release_mounts(app.blocking_pool(), app::take_cloud_mounts(*state));
    if (!released) co_return std::unexpected(released.error());
    bool online = false;
    {
        const auto guard = co_await state->session.mutex.lock();
        app::Session& session = state->session.session;
        // Checked a second time because the mutex was free in between: a sign-out during the
        // release of the mounts may have taken the key that leave_cloud saw.
        if (!session.user_key) {
            co_return std::unexpected(app::i18n_error("err.non_autenticato_locale", {},
                                                      "Accedi prima al tuo spazio locale."));
        }
        (void)co_await reconnect_linked_cloud(app, session, *state->shell_clock, *config, password,
                                              settings);
        // Dereferences user_key, which the check above guarantees under this same lock. It runs
        // whatever the sign-in gave.
        save_authenticator(session.user_key->view());
        // The sign-in's own result was discarded, so the outcome is read from the session: no
        // cloud part, or one that is offline, gives false.
        online = session.cloud && session.cloud->online;
    }
    // Both start even when online is false.
    app::spawn_sync_resume(app.runtime(), state);
    app::start_session_expiry_watch(app);
    co_return online;
}

CommandRow cloud_reconnect_row() {
    return async_command<cloud_reconnect_answer>("cloud_reconnect", Arg<Text>{"password"});
}

}  // namespace velmora::commands
