/*
 * Signs a user in to the cloud account with an email and password, and registers that account when
 * the service refuses them and the options allow it. sign_in_to_cloud first tries a password login
 * with the stored device secret: a session ends the work, while a demand for a second factor goes
 * to second_factor. A refusal leads to register_then_sign_in, which registers and then logs in
 * again. Being offline at the first login or during registration yields an empty CloudSignIn, not
 * an error. The string views and the options are borrowed across the co_awaits, so the caller must
 * keep them alive until the task ends.
 */
#include <velmora/app/cloud_sign_in.hpp>
#include <velmora/app/device_name.hpp>
#include <velmora/app/passkey_jobs.hpp>
#include <velmora/app/trusted_device.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/cp-client/control_plane_http_client.hpp>
#include <velmora/cp-client/endpoint_table.hpp>
#include <velmora/cp-client/opaque_login.hpp>
#include <velmora/cp-client/second_factor_records.hpp>
#include <velmora/cp-client/secret_bytes.hpp>
#include <velmora/cp-client/service_failure.hpp>
#include <velmora/cp-client/sign_in_records.hpp>
#include <velmora/storage/session_expiry.hpp>
#include <velmora/types/text_bytes.hpp>

namespace velmora::app {
namespace {

using cp_client::EndpointId;
using cp_client::EndpointSession;
using cp_client::LoginOutcome;
using storage::StorageError;
using storage::StorageErrorKind;
using SignInResult = std::expected<CloudSignIn, std::string>;

constexpr std::string_view kNoSessionText = "il control-plane non ha rilasciato la sessione";
constexpr std::string_view kClientErrorPrefix = "HTTP status client error (";

// Puts the storage error's text in twice: as the "errore" parameter of the message key, and
// appended to the Italian prefix to form the fallback text.
std::string user_error(std::string_view key, std::string_view italian_prefix,
                       const StorageError& error) {
    const std::string text = error.message();
    const ErrorParameter parameters[] = {{"errore", text}};
    return i18n_error(key, parameters, std::string(italian_prefix) + text);
}

// The service said no to these credentials (registering may help), rather than failing.
bool is_refusal(const StorageError& error) {
    // Only a Backend error can be a refusal. Its detail must equal the login refusal text or start
    // with the client error prefix: "HTTP status client error (401" counts, while the same prefix
    // followed by 429 does not, so that status is reported as a failure and never leads to
    // registration.
    if (error.kind != StorageErrorKind::Backend) return false;
    if (error.detail == cp_client::kLoginRefusedText) return true;
    return error.detail.starts_with(kClientErrorPrefix) &&
           !error.detail.substr(kClientErrorPrefix.size()).starts_with("429");
}

storage::HttpClient http_for(const CloudIdentityOptions& options) {
    return options.http ? *options.http : cp_client::control_plane_http_client();
}

cp_client::OpaqueLoginSeams login_settings(const CloudIdentityOptions& options) {
    return {.http = options.http, .config = options.opaque};
}

// Tells the caller when the user is at the authenticator, however the ceremony ends.
class AuthenticatorWait {
  public:
    // Holds a reference to the caller's function, not a copy, so the function must outlive this
    // object. An empty function is allowed and reports nothing.
    explicit AuthenticatorWait(const std::function<void(bool)>& report) : report_(report) {
        if (report_) report_(true);
    }
    ~AuthenticatorWait() {
        if (report_) report_(false);
    }
    AuthenticatorWait(const AuthenticatorWait&) = delete;
    AuthenticatorWait& operator=(const AuthenticatorWait&) = delete;

  private:
    const std::function<void(bool)>& report_;
};

// The second factor's finish reply carries the session token and the device secret: every reply
// read here is wiped once its record is out.
template <class Record, class Reader>
Task<storage::Result<Record>> call_for(EndpointSession session, EndpointId id,
                                       cp_client::JsonResult<std::string> body, Reader read) {
    // The body arrives as a result so that a builder failure is handled here, before anything is
    // sent. Transport errors pass through unchanged, while a reply that the reader cannot decode
    // becomes the decode error text.
    if (!body) co_return std::unexpected(cp_client::store_error_text(cp_client::kBuilderError));
    auto reply = co_await cp_client::call_endpoint(session, id, {.json_body = *body});
    if (!reply) co_return std::unexpected(reply.error());
    auto record = read(reply->body);
    // The wipe comes before the check on the record, so the bytes are cleared when decoding fails
    // too.
    cp_client::wipe_bytes(reply->body);
    if (!record) co_return std::unexpected(cp_client::store_error_text(cp_client::kDecodeError));
    co_return std::move(*record);
}

// Runs start, authenticator and finish in that order: the start reply supplies the challenge for
// the passkey and the ticket that the finish request sends back. required is taken by value so
// that the coroutine frame owns the HTTP client the session points to through every co_await.
Task<SignInResult> second_factor(LoginOutcome::MfaRequired required, std::string_view email,
                                 const CloudIdentityOptions& options) {
    const EndpointSession session{required.base_url, nullptr, &required.http};
    // Request bodies are built before each co_await: temporaries inside it are not safe here.
    auto start_body = cp_client::json_ticket({required.ticket});
    auto started = co_await call_for<cp_client::MfaAssertStartResp>(
        session, EndpointId::MfaAssertStart, std::move(start_body),
        cp_client::read_mfa_assert_start_resp);
    if (!started) {
        co_return std::unexpected(user_error(
            "err.mfa.non_avviata", "Verifica in due passaggi non avviata: ", started.error()));
    }
    JobResult<nlohmann::json> assertion;
    {
        // The inner scope ends the wait as soon as the passkey job is over, so the caller hears
        // false before any error is built or the finish request is sent.
        const AuthenticatorWait wait(options.on_second_factor);
        assertion = co_await passkey_assert_job(options.blocking_pool, std::move(started->sfida));
    }
    // An error already in the user error form goes out as it is; wrapping it again would bury its
    // own key under the generic passkey message.
    if (!assertion && is_user_error(assertion.error()))
        co_return std::unexpected(assertion.error());
    if (!assertion) {
        const ErrorParameter parameters[] = {{"errore", assertion.error()}};
        co_return std::unexpected(
            i18n_error("err.passkey.verifica", parameters,
                       "Verifica con la passkey non riuscita: " + assertion.error()));
    }
    // Only the challenge was moved out of the start record above, so its ticket is still whole
    // here.
    auto finish_body =
        cp_client::json_mfa_assert_finish({started->ticket, std::move(*assertion), device_name()});
    auto finished = co_await call_for<cp_client::MfaAssertFinishResp>(
        session, EndpointId::MfaAssertFinish, std::move(finish_body),
        cp_client::read_mfa_assert_finish_resp);
    // A finish reply without a token opens no session, so it is turned into an error and leaves
    // through the same message as a failed call.
    if (finished && !finished->token) {
        finished = std::unexpected(StorageError::backend(std::string(kNoSessionText)));
    }
    if (!finished) {
        co_return std::unexpected(
            user_error("err.mfa.non_completata",
                       "Verifica in due passaggi non completata: ", finished.error()));
    }
    // Session state is touched only once a token is in hand, so a failed second factor leaves it
    // alone. The reset has to come before the new expiry is set.
    storage::reset_session_state();
    if (finished->scade_epoch) storage::set_session_expiry(*finished->scade_epoch);
    CloudSignIn signed_in{
        cp_client::cp_client_new(required.base_url, std::move(*finished->token), http_for(options)),
        std::move(finished->segreto_dispositivo)};
    // With no device secret in the reply, the one stored for this email is dropped, so a later
    // sign-in does not offer it again.
    if (!signed_in.device_secret) forget_trusted_device(email);
    co_return signed_in;
}

// Registers a new account on the service; AlreadyExists stands for its 409.
Task<storage::Result<void>> register_account(std::string_view base_url, std::string_view email,
                                             std::span<const std::uint8_t> password,
                                             const CloudIdentityOptions& options) {
    // The session points at this local client, which must stay in the frame until the last call is
    // done.
    const storage::HttpClient http = http_for(options);
    const EndpointSession session{base_url, nullptr, &http};
    const auto client =
        cp_client::OpaqueRegistrationClient::start(password, cp_client::fresh_client_randomness());
    if (!client)
        co_return std::unexpected(
            StorageError::backend(std::string(cp_client::opaque_error_text(client.error()))));
    const std::vector<std::uint8_t> request(client->request().begin(), client->request().end());
    auto start_body = cp_client::json_email_request({std::string(email), request});
    auto started = co_await call_for<cp_client::RegisterStartResp>(
        session, EndpointId::RegisterStart, std::move(start_body),
        cp_client::read_register_start_resp);
    if (!started) co_return std::unexpected(started.error());
    // The same client object that made the request must finish the exchange: it combines the
    // password with the service's response to produce the upload for the second call.
    const auto upload = client->finish(password, started->response, options.opaque);
    if (!upload)
        co_return std::unexpected(
            StorageError::backend(std::string(cp_client::opaque_error_text(upload.error()))));
    const auto body = cp_client::json_email_upload(
        {std::string(email), {upload->upload.begin(), upload->upload.end()}});
    if (!body) co_return std::unexpected(cp_client::store_error_text(cp_client::kBuilderError));
    const auto finished = co_await cp_client::call_endpoint(session, EndpointId::RegisterFinish,
                                                            {.json_body = *body});
    if (!finished) co_return std::unexpected(finished.error());
    // The status is looked at here because a 409 comes back as a reply, not as an error of the
    // call. The caller needs it as a kind of its own.
    if (finished->status == 409) co_return std::unexpected(StorageError::already_exists());
    co_return storage::Result<void>{};
}

// Registers, then logs in afresh, because registration itself hands back no session. The second
// login passes no device secret, and a demand for a second factor is an error, since the account
// was created a moment before.
Task<SignInResult> register_then_sign_in(std::string_view base_url, std::string_view email,
                                         std::string_view password,
                                         const CloudIdentityOptions& options) {
    const auto registered =
        co_await register_account(base_url, email, text_bytes(password), options);
    if (!registered) {
        const StorageError& error = registered.error();
        // An account that already exists means the earlier refusal was about the password, so the
        // user is told that it is wrong, not that registering failed.
        if (error.kind == StorageErrorKind::AlreadyExists)
            co_return std::unexpected(cloud_password_refused());
        if (error.kind == StorageErrorKind::Offline) co_return CloudSignIn{};
        co_return std::unexpected(
            user_error("err.account.connessione", "Connessione all'account non riuscita: ", error));
    }
    auto login = co_await cp_client::opaque_login(base_url, email, text_bytes(password), nullptr,
                                                  login_settings(options));
    if (!login) co_return std::unexpected(login.error().message());
    if (std::holds_alternative<LoginOutcome::MfaRequired>(login->value)) {
        co_return std::unexpected(i18n_error(
            "err.mfa.inatteso", {},
            "Il control-plane ha richiesto un secondo fattore su un account appena creato."));
    }
    co_return CloudSignIn{std::get<LoginOutcome::Session>(login->value).client, std::nullopt};
}

}  // namespace

// Needs a session that holds a user key, since that key opens the stored device secret. The order
// of the checks on a failed login matters: offline first, then failures that are no refusal, and
// only then the path that may register.
Task<SignInResult> sign_in_to_cloud(const Session& session, std::string_view base_url,
                                    std::string_view email, std::string_view password,
                                    PasswordCheck& check, const CloudIdentityOptions& options) {
    std::optional<crypto::LockedText> trusted;
    if (auto secret = load_trusted_device(email, session.user_key->view())) {
        // The secret moves into locked memory and the plain copy is wiped at once. trusted stays
        // in the coroutine frame because the login receives a pointer to it.
        trusted.emplace(*secret);
        crypto::wipe_copy(*secret);
    }
    auto login =
        co_await cp_client::opaque_login(base_url, email, text_bytes(password),
                                         trusted ? &*trusted : nullptr, login_settings(options));
    if (login) {
        if (auto* signed_in = std::get_if<LoginOutcome::Session>(&login->value)) {
            co_return CloudSignIn{std::move(signed_in->client), std::nullopt};
        }
        // Moving the value out hands the login's HTTP client and ticket to second_factor, which
        // owns them from then on.
        co_return co_await second_factor(
            std::get<LoginOutcome::MfaRequired>(std::move(login->value)), email, options);
    }
    if (login.error().kind == StorageErrorKind::Offline) co_return CloudSignIn{};
    if (!is_refusal(login.error())) {
        co_return std::unexpected(user_error(
            "err.account.connessione", "Connessione all'account non riuscita: ", login.error()));
    }
    if (!options.register_when_refused) co_return std::unexpected(cloud_password_refused());
    // The password must first pass the check against the local store. A mismatch ends the sign-in
    // before any registration request, so a mistyped password does not create an account.
    if (auto same = co_await require_same_password(session.local_store, password, check); !same) {
        co_return std::unexpected(same.error());
    }
    co_return co_await register_then_sign_in(base_url, email, password, options);
}

std::string cloud_password_refused() {
    return i18n_error("err.cloud.pw_errata", {}, "Password del cloud non corretta.");
}

}  // namespace velmora::app
