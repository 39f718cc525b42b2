/*
 * Brings an account whose service password differs from the local one back to a single password,
 * the local one. It opens the local record, signs in to the service, opens the service's copy,
 * hands both records to change_everywhere and finally establishes the cloud identity with the
 * local password. An earlier run may have stopped halfway, so the sign-in and the copy can each be
 * tried with both passwords, and the one that worked is carried forward. All this happens under
 * one hold of the session mutex; sync resumes after its release.
 */
#include <velmora/app/cloud_identity.hpp>
#include <velmora/app/cloud_sign_in.hpp>
#include <velmora/app/config_file.hpp>
#include <velmora/app/sync_resume.hpp>
#include <velmora/app/trusted_device.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/account/application_authenticator.hpp>
#include <velmora/commands/account/cloud_relink.hpp>
#include <velmora/commands/account_service/control_plane_url.hpp>
#include <velmora/commands/disks/command_reply.hpp>

#include "cloud_identity_options.hpp"
#include "passkey_prompt.hpp"
#include "password_argument.hpp"
#include "password_everywhere.hpp"
#include "service_record_store.hpp"

namespace velmora::commands {
namespace {

Task<void> cloud_relink_answer(CommandContext& context, std::string cloud_argument,
                               std::string password_argument) {
    const crypto::LockedText cloud_password = take_password(cloud_argument);
    const crypto::LockedText password = take_password(password_argument);
    // The sign-ins' second factor confirms on this page, for the linked account.
    const auto link = app::load_config(context.state->config_path).cloud;
    const PasskeyPromptScope prompt(context, link ? link->email : "");
    reply_outcome(context.call.reply,
                  co_await cloud_relink(context.app, context.state, cloud_password.view(),
                                        password.view(), context.state->account_settings));
}

// The relink's two passwords: the account's from before and the local one it is to take. After
// a relink that stopped halfway the service may take either, and its copy open with either.
struct RelinkPasswords {
    // Both are views of the caller's texts, which must outlive the whole relink;
    // cloud_relink_answer keeps them in its frame across the await.
    std::string_view cloud;
    std::string_view local;
};

// The sign-in with the cloud password or, when the service refuses it, with the local one; the
// password it was tried with last.
struct RelinkSignIn {
    // May also hold a success without a client, which relink_locked treats as being offline.
    std::expected<app::CloudSignIn, std::string> signed_in;
    std::string_view password;
};

Task<RelinkSignIn> sign_in_with_either(const app::Session& session, std::string_view base_url,
                                       std::string_view email, RelinkPasswords passwords,
                                       const app::CloudIdentityOptions& options) {
    // Handed to both attempts and not read afterwards: a refusal is recognised by its error text
    // instead.
    app::PasswordCheck check = app::PasswordCheck::NotChecked;
    auto signed_in =
        co_await app::sign_in_to_cloud(session, base_url, email, passwords.cloud, check, options);
    const bool refused = !signed_in && signed_in.error() == app::cloud_password_refused();
    // Only a refused password earns a second attempt; any other error is returned as it is, and
    // equal passwords would just repeat the first try. Example: the service has already moved from
    // "A" to the local "B". "A" is refused, "B" signs in, and "B" is returned as the password to
    // go on with.
    if (!refused || passwords.cloud == passwords.local)
        co_return RelinkSignIn{std::move(signed_in), passwords.cloud};
    auto with_local =
        co_await app::sign_in_to_cloud(session, base_url, email, passwords.local, check, options);
    co_return RelinkSignIn{std::move(with_local), passwords.local};
}

// The service's copy opened with the cloud password or, when that one signed in, with the local
// one; the password that opened it. A cloud password that neither signed in nor opens the copy
// is refused as a wrong one.
struct RelinkCopy {
    OpenedRecord opened;
    // May differ from the password that signed in, since the service's password and its copy can
    // be at different stages after an interrupted relink.
    std::string_view password;
};

Task<std::expected<RelinkCopy, std::string>> open_copy_with_either(
    std::shared_ptr<storage::BlobStore> store, RelinkPasswords passwords,
    std::string_view signed_in_with, const OpenedRecord& local) {
    // The local record's key stands in only for the password it was opened with.
    const bool cloud_is_local = passwords.cloud == passwords.local;
    auto copy = co_await open_account_record_with(store, passwords.cloud,
                                                  cloud_is_local ? &local : nullptr);
    std::string_view opened_with = passwords.cloud;
    // Only AuthFailed means a wrong password. Other errors skip both branches and leave through
    // service_copy_error.
    const bool refused = !copy && copy.error().kind() == state::CoreError::Kind::AuthFailed;
    // Take "A" as the cloud password and "B" as the local one. If "A" signed in but does not open
    // the copy, "B" is tried next. If "B" signed in and "A" does not open the copy, "A" fits
    // nothing and is refused, even though "B" might open it. If "B" signed in and "A" opens the
    // copy, "A" is returned.
    if (refused && signed_in_with != passwords.cloud)
        co_return std::unexpected(app::cloud_password_refused());
    if (refused && !cloud_is_local) {
        copy = co_await open_account_record_with(store, passwords.local, &local);
        opened_with = passwords.local;
    }
    if (!copy) co_return std::unexpected(service_copy_error(copy.error()));
    co_return RelinkCopy{std::move(*copy), opened_with};
}

// The caller holds the session mutex throughout. The user key, the link and the local password are
// checked first, so a failure in one of them is answered before any request goes out.
Task<std::expected<bool, std::string>> relink_locked(const desktop::App& app, app::AppState& state,
                                                     std::string_view cloud_password,
                                                     std::string_view password,
                                                     const app::AccountSettings& settings) {
    app::Session& session = state.session.session;
    if (!session.user_key) {
        co_return std::unexpected(app::i18n_error("err.non_autenticato_locale", {},
                                                  "Accedi prima al tuo spazio locale."));
    }
    const app::Config config = app::load_config(state.config_path);
    if (!config.cloud) {
        co_return std::unexpected(
            app::i18n_error("err.cloud.non_collegato", {},
                            "Questo computer non è collegato a un account Velmora."));
    }
    const auto local = co_await open_account_record_with(session.local_store, password);
    if (!local) {
        co_return std::unexpected(local.error().kind() == state::CoreError::Kind::AuthFailed
                                      ? std::string("Password attuale non corretta.")
                                      : local.error().message());
    }
    const std::string base_url = control_plane_url(config);
    // A reference into config, which lives in this coroutine's frame until the end.
    const std::string& email = config.cloud->email;
    app::CloudIdentityOptions options = cloud_identity_options(app, settings);
    // Applies to the sign-ins and to establish_cloud_identity alike, since they share this object.
    // sign_in_with_either depends on a refusal coming back as an error before it tries the local
    // password.
    options.register_when_refused = false;
    const RelinkPasswords passwords{cloud_password, password};
    const auto sign_in = co_await sign_in_with_either(session, base_url, email, passwords, options);
    const auto& signed_in = sign_in.signed_in;
    if (!signed_in) co_return std::unexpected(signed_in.error());
    // A successful sign-in can still lack a client. It has to be caught here, because the store
    // and the change below dereference it.
    if (!signed_in->client) {
        co_return std::unexpected(app::i18n_error(
            "err.cloud.offline_ricollega", {},
            "L'account Velmora non è raggiungibile: ricollegalo quando torni online."));
    }
    // A second factor passed here spares the sign-in below its own.
    if (signed_in->device_secret)
        app::save_trusted_device(email, session.user_key->view(), signed_in->device_secret->view());
    const auto store = service_record_store(*signed_in->client);
    const auto copy = co_await open_copy_with_either(store, passwords, sign_in.password, *local);
    if (!copy) co_return std::unexpected(copy.error());
    // The two passwords are kept apart: the one the service accepted and the one that opened its
    // copy. After an interrupted run they can be, say, "B" and "A".
    const CloudChange change{*signed_in->client, store,          email,
                             sign_in.password,   copy->password, settings.opaque};
    // The local password is passed as the new one, so the user goes on typing the same password on
    // this computer while the service moves to it.
    if (auto changed = co_await change_everywhere(session, change, copy->opened, *local, password,
                                                  settings.kdf);
        !changed)
        co_return std::unexpected(std::move(changed.error()));
    // Only here can the session gain its cloud part: the earlier sign-in took the session as const
    // and its client served just for the change. The local password is used because the change has
    // succeeded by now.
    auto adopted =
        co_await app::establish_cloud_identity(session, base_url, email, password, options);
    if (adopted) session.cloud_failure.reset();
    // Also runs when adoption failed, but not after the earlier returns.
    save_authenticator(session.user_key->view());
    co_return adopted;
}

}  // namespace

Task<std::expected<bool, std::string>> cloud_relink(desktop::App app,
                                                    std::shared_ptr<app::AppState> state,
                                                    std::string_view cloud_password,
                                                    std::string_view password,
                                                    app::AccountSettings settings) {
    std::expected<bool, std::string> adopted;
    {
        const auto guard = co_await state->session.mutex.lock();
        adopted = co_await relink_locked(app, *state, cloud_password, password, settings);
    }
    // Started once the guard's block has ended. The test is for an error, so an adopted value of
    // false still resumes sync.
    if (adopted) app::spawn_sync_resume(app.runtime(), state);
    co_return adopted;
}

CommandRow cloud_relink_row() {
    return async_command<cloud_relink_answer>("cloud_relink", Arg<Text>{"cloudPassword"},
                                              Arg<Text>{"password"});
}

}  // namespace velmora::commands
