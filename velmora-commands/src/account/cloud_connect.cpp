/*
 * Links the signed-in local account to an account on the service. The cloud identity is
 * established under the session mutex; once that is released, the link is written to the config
 * and sync is resumed. A local user key must be present first, and an error while connecting
 * returns before the config is touched.
 */
#include <velmora/app/cloud_identity.hpp>
#include <velmora/app/config_file.hpp>
#include <velmora/app/config_update.hpp>
#include <velmora/app/sync_resume.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/account/application_authenticator.hpp>
#include <velmora/commands/account/cloud_connect.hpp>
#include <velmora/commands/account_service/control_plane_url.hpp>
#include <velmora/commands/disks/command_reply.hpp>

#include "cloud_identity_options.hpp"
#include "passkey_prompt.hpp"
#include "password_argument.hpp"

namespace velmora::commands {
namespace {

Task<void> cloud_connect_answer(CommandContext& context, std::string email,
                                std::string password_argument) {
    const crypto::LockedText password = take_password(password_argument);
    // Built before email is moved into cloud_connect below; the other way round it would be given
    // a moved-from text.
    const PasskeyPromptScope prompt(context, email);
    reply_outcome(context.call.reply,
                  co_await cloud_connect(context.app, context.state, std::move(email),
                                         password.view(), context.state->account_settings));
}

}  // namespace

Task<std::expected<bool, std::string>> cloud_connect(desktop::App app,
                                                     std::shared_ptr<app::AppState> state,
                                                     std::string email, std::string_view password,
                                                     app::AccountSettings settings) {
    // These two outlive the locked block because the config update needs them after the mutex is
    // released. The link then records the very address the connection was made with.
    std::string base_url;
    std::expected<bool, std::string> adopted;
    {
        const auto guard = co_await state->session.mutex.lock();
        app::Session& session = state->session.session;
        if (!session.user_key) {
            co_return std::unexpected(app::i18n_error("err.non_autenticato_locale", {},
                                                      "Accedi prima al tuo spazio locale."));
        }
        base_url = control_plane_url(app::load_config(state->config_path));
        adopted = co_await app::establish_cloud_identity(session, base_url, email, password,
                                                         cloud_identity_options(app, settings));
        // Otherwise cloud_status would report the old failure again as soon as session.cloud is
        // empty.
        if (adopted) session.cloud_failure.reset();
        // Runs after a failed connection too, and inside the lock because it reads
        // session.user_key.
        save_authenticator(session.user_key->view());
    }
    // Tests for an error, not for the bool inside: an adopted value of false still saves the link
    // and resumes sync.
    if (!adopted) co_return adopted;
    const auto saved = app::update_config(state->config_path, [&](app::Config& config) {
        config.cloud = app::CloudLink{.cp_url = base_url, .email = email};
    });
    if (!saved) co_return std::unexpected(saved.error().message());
    app::spawn_sync_resume(app.runtime(), state);
    co_return adopted;
}

CommandRow cloud_connect_row() {
    return async_command<cloud_connect_answer>("cloud_connect", Arg<Text>{"email"},
                                               Arg<Text>{"password"});
}

}  // namespace velmora::commands
