/*
 * Moves a password through three places that cannot change in one step, and reconciles them when a
 * step fails. change_everywhere prepares both new records before it sends anything, then
 * registers, saves the copy and saves the local record, each step waiting for the one before. Once
 * the finish was sent, a failure goes to settle, which pushes forward with finish or goes back
 * with put_back, depending on an InForce value. That value is known after a confirmed registration
 * and is otherwise found by trial sign-ins.
 */
#include "password_everywhere.hpp"

#include <optional>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/cp-client/opaque_login.hpp>
#include <velmora/crypto/key_wrap.hpp>
#include <velmora/state/account_storage.hpp>
#include <velmora/state/local_account.hpp>
#include <velmora/types/text_bytes.hpp>

#include "service_password.hpp"

namespace velmora::commands {
namespace {

using state::AccountRecord;
using state::CoreError;

// The same text goes in twice: as the "errore" parameter and appended to the Italian sentence, so
// the prefix must end with its own separator, as "Cambio password cloud non riuscito: " does.
std::string parameter_error(std::string_view key, std::string_view italian_prefix,
                            const std::string& text) {
    const app::ErrorParameter parameters[] = {{"errore", text}};
    return app::i18n_error(key, parameters, std::string(italian_prefix) + text);
}

// Here the detail sits in the middle of the sentence, so parameter_error, which can only append
// it, does not serve.
std::string uncertain_error(const std::string& detail) {
    const app::ErrorParameter parameters[] = {{"errore", detail}};
    return app::i18n_error(
        "err.cloud.pw_incerta", parameters,
        "Cambio password non confermato (" + detail +
            "): sul computer resta valida la password attuale, ma non è certo quale valga ora "
            "per l'account Velmora. Se al prossimo sblocco l'account non la accetta, ricollegalo "
            "con la nuova.");
}

// Why the change stopped: the text the page shows and the detail the log keeps.
struct Stop {
    std::string text;
    std::string detail;
};

// Borrows the two records in change_everywhere's frame, so it is valid only while that coroutine
// is waiting on the call it was passed to.
struct NewRecords {
    const AccountRecord& cloud;
    const AccountRecord& local;
};

// Whether the service signs this password in: nothing when it cannot be asked.
Task<std::optional<bool>> service_takes(const CloudChange& change, std::string_view password) {
    const cp_client::OpaqueLoginSeams seams{.http = change.client.http(), .config = change.opaque};
    const auto login = co_await cp_client::opaque_login(change.client.base_url(), change.email,
                                                        text_bytes(password), nullptr, seams);
    // The sign-in is only a probe: its success is the answer and what it returned is dropped.
    if (login) co_return true;
    // Offline alone means the question was not put. Any other error counts as a refusal, which
    // lets password_in_force go on to try the current password.
    if (login.error().kind == storage::StorageErrorKind::Offline) co_return std::nullopt;
    co_return false;
}

// Unknown covers both a service that could not be asked and one that took neither password; settle
// then changes nothing further.
enum class InForce : std::uint8_t { Current, New, Unknown };

// Tries the new password first, since its acceptance settles the question with one sign-in. Where
// the new and current passwords are the same text, the answer is therefore New.
Task<InForce> password_in_force(const CloudChange& change, std::string_view new_password) {
    const auto takes_new = co_await service_takes(change, new_password);
    if (!takes_new) co_return InForce::Unknown;
    if (*takes_new) co_return InForce::New;
    const auto takes_current = co_await service_takes(change, change.current_password);
    // An unanswered second sign-in becomes false here and so gives Unknown, never Current: going
    // back needs a positive answer.
    co_return takes_current.value_or(false) ? InForce::Current : InForce::Unknown;
}

// Loads the stored copy afresh and derives the key without a known record, so it tests what the
// store holds now and not what was last sent to it.
Task<bool> copy_opens_with(const CloudChange& change, std::string_view password) {
    co_return (co_await open_account_record_with(change.store, password)).has_value();
}

// The service's copy and the local record saved under the new password.
Task<bool> finish(app::Session& session, const CloudChange& change, NewRecords records) {
    // The copy goes first, and a failure ends here: the local record must not move to the new
    // password while the service's copy may still be under the old one.
    const auto copy_saved = co_await state::save_account_record(change.store, records.cloud);
    if (!copy_saved) co_return false;
    const auto local_saved =
        co_await state::save_account_record(session.local_store, records.local);
    co_return local_saved.has_value();
}

// The copy opening with its password again and, where the service took the new one, the
// service at the copy's password: the one the old copy opens with, whichever the service took
// before. Whether both are there now.
Task<bool> put_back(const CloudChange& change, const AccountRecord& old_copy,
                    bool password_changed) {
    // The service goes back before the copy is looked at. If it refuses, the copy is left as it
    // stands and settle reports the uncertain outcome.
    if (password_changed) {
        const auto registered = co_await register_service_password(
            change.client, change.email, text_bytes(change.copy_password), change.opaque);
        if (!registered.result) co_return false;
    }
    // A failed save may or may not have replaced the copy, so it is opened before it is written:
    // if the old password still opens it, no write is needed.
    const bool opens = co_await copy_opens_with(change, change.copy_password);
    if (opens) co_return true;
    (void)co_await state::save_account_record(change.store, old_copy);
    // The save's own answer is ignored because this opening is the real test. For example, a save
    // that was stored but whose answer was lost still counts as put back.
    co_return co_await copy_opens_with(change, change.copy_password);
}

// After a failure once the service may have taken the new password: the three brought to
// one password, the new one when the service has it and the records can follow.
Task<std::expected<void, std::string>> settle(app::Session& session, const CloudChange& change,
                                              const AccountRecord& old_copy, NewRecords records,
                                              InForce in_force, const Stop& stop) {
    // Each co_await stands alone: GCC 12 miscompiles one on the right of a &&.
    if (in_force == InForce::New) {
        // The records are the ones already built, so saving one a second time just overwrites it
        // with the same content.
        const bool finished = co_await finish(session, change, records);
        if (finished) {
            app::shell_log("change_password: completato dopo " + stop.detail);
            co_return std::expected<void, std::string>{};
        }
    }
    // Also reached with New when finish failed; put_back must then register the copy's password
    // again. With Current the service is left alone and only the copy is checked.
    if (in_force != InForce::Unknown) {
        const bool put_back_done = co_await put_back(change, old_copy, in_force == InForce::New);
        if (put_back_done) co_return std::unexpected(stop.text);
    }
    app::shell_log("change_password: " + stop.detail + "; password del servizio non accertata");
    co_return std::unexpected(uncertain_error(stop.detail));
}

// The password's key for `record`: that of `known` when it was opened under the same salt and
// costs, so the password is not derived twice.
std::expected<crypto::LockedKey, crypto::CryptoError> password_key_for(const AccountRecord& record,
                                                                       std::string_view password,
                                                                       const OpenedRecord* known) {
    // The password itself is not compared, only salt and costs: the caller must pass a `known`
    // opened with this same password. The key is copied because `known` stays the caller's.
    if (known && known->record.salt == record.salt && known->record.kdf == record.kdf)
        return crypto::lock_key_copy(known->password_key.view());
    return crypto::password_kdf(password, record.salt, record.kdf);
}

}  // namespace

std::string service_copy_error(const CoreError& error) {
    return parameter_error("err.cloud.identita_aggiorna",
                           "Aggiornamento identità cloud non riuscito: ", error.message());
}

// A load or derivation failure keeps its own error, and only a wrap that does not open becomes
// AuthFailed, so callers can tell a wrong password from an unreadable store. `known` is borrowed
// across the load and must outlive the await.
Task<std::expected<OpenedRecord, CoreError>> open_account_record_with(
    std::shared_ptr<storage::BlobStore> store, std::string_view password,
    const OpenedRecord* known) {
    auto record = co_await state::load_account_record(std::move(store));
    if (!record) co_return std::unexpected(record.error());
    auto password_key = password_key_for(*record, password, known);
    if (!password_key) co_return std::unexpected(CoreError::from_crypto(password_key.error()));
    auto user_key = crypto::unwrap_user_key(password_key->view(), record->wrapped_uk);
    if (!user_key) co_return std::unexpected(CoreError(CoreError::Kind::AuthFailed));
    co_return OpenedRecord{std::move(*record), std::move(*user_key), std::move(*password_key)};
}

// Keeps the user key and the recovery wraps and replaces only the password's side.
// change_everywhere does not go through this, since there one derived key has to serve two
// records.
std::expected<AccountRecord, CoreError> rewrapped_record(const OpenedRecord& opened,
                                                         std::string_view new_password,
                                                         const crypto::KdfParams& kdf) {
    return state::create_account_secrets(opened.user_key.view(), new_password,
                                         state::recovery_wraps(opened.record), kdf);
}

Task<std::expected<void, std::string>> change_everywhere(
    app::Session& session, const CloudChange& change, const OpenedRecord& cloud,
    const OpenedRecord& local, std::string_view new_password, const crypto::KdfParams& kdf) {
    // Derived before the first request, so a failure here leaves all three places untouched.
    const auto new_key = state::new_password_key(new_password, kdf);
    if (!new_key) co_return std::unexpected(new_key.error().message());
    // Each record keeps its own user key and recovery wraps; only the password key is shared.
    // Mixing the two up would leave a record wrapping the other one's user key.
    const AccountRecord new_cloud = state::account_record_under(
        *new_key, cloud.user_key.view(), state::recovery_wraps(cloud.record));
    const AccountRecord new_local = state::account_record_under(
        *new_key, local.user_key.view(), state::recovery_wraps(local.record));
    const NewRecords records{new_cloud, new_local};

    const auto registered = co_await register_service_password(
        change.client, change.email, text_bytes(new_password), change.opaque);
    if (!registered.result) {
        const std::string detail = registered.result.error().message();
        Stop stop{
            parameter_error("err.cloud.pw_cambio", "Cambio password cloud non riuscito: ", detail),
            "password del servizio: " + detail};
        // Without a finish there is nothing to reconcile, and settle must not run.
        if (!registered.finish_sent) co_return std::unexpected(stop.text);
        const InForce in_force = co_await password_in_force(change, new_password);
        co_return co_await settle(session, change, cloud.record, records, in_force, stop);
    }
    const auto copy_saved = co_await state::save_account_record(change.store, new_cloud);
    if (!copy_saved) {
        const Stop stop{service_copy_error(copy_saved.error()),
                        "copia del servizio: " + copy_saved.error().message()};
        // The registration was confirmed, so New is known without a trial sign-in.
        co_return co_await settle(session, change, cloud.record, records, InForce::New, stop);
    }
    const auto local_saved = co_await state::save_account_record(session.local_store, new_local);
    if (!local_saved) {
        const std::string error = local_saved.error().message();
        const Stop stop{error, "record locale: " + error};
        // By now the service and its copy both have the new password. settle first retries the
        // saves, and only if that fails takes those two back to the copy's password.
        co_return co_await settle(session, change, cloud.record, records, InForce::New, stop);
    }
    co_return std::expected<void, std::string>{};
}

}  // namespace velmora::commands
