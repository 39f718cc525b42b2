/*
 * Turns storage errors into messages for the user. A refusal with a known cause gets its own key
 * and Italian text saying what to check, while a failed trial quotes the storage's own words.
 * Callers choose between two entry points: storage_refusal_error gives nothing when the error is
 * not a refusal, and storage_failure_text then falls back to the error's general message.
 */
#include <velmora/app/user_error.hpp>
#include <velmora/commands/storage_refusal_error.hpp>

namespace velmora::commands {

namespace {

using storage::StorageRefusal;

// The storage error's own text, without the prefix of the Backend kind.
std::string own_text(const storage::StorageError& error) {
    // For this kind the detail is used alone, so the prefix does not end up in the middle of the
    // sentence built by trial_failed_error.
    if (error.kind == storage::StorageErrorKind::Backend) return error.detail;
    return error.message();
}

std::string trial_failed_error(const storage::StorageError& error) {
    // The same text fills the "errore" parameter and ends the Italian sentence: a Backend error
    // with detail "quota" gives "Lo storage non ha superato la prova di scrittura: quota".
    const std::string text = own_text(error);
    const app::ErrorParameter parameters[] = {{"errore", text}};
    return app::i18n_error("err.storage.prova", parameters,
                           "Lo storage non ha superato la prova di scrittura: " + text);
}

// The switch has no default: a refusal without a case of its own leaves it and gets the trial
// message, so a new value with a more precise cause needs a case here.
std::string refusal_error(const storage::StorageError& error) {
    switch (error.refusal) {
        case StorageRefusal::Credentials:
            return app::i18n_error("err.storage.credenziali", {},
                                   "Lo storage ha rifiutato le credenziali: controlla access key "
                                   "e secret, oppure utente e password.");
        case StorageRefusal::BucketMissing:
            return app::i18n_error(
                "err.storage.bucket_assente", {},
                "Il bucket indicato non esiste: controlla il nome del bucket e l'endpoint.");
        case StorageRefusal::FolderMissing:
            return app::i18n_error(
                "err.storage.cartella_assente", {},
                "La cartella WebDAV indicata non esiste: controlla l'indirizzo.");
        case StorageRefusal::Permission:
            return app::i18n_error("err.storage.permesso", {},
                                   "L'account non ha il permesso di usare questo storage: "
                                   "controlla i permessi di scrittura, lettura e cancellazione.");
        case StorageRefusal::ObjectLockMissing:
            return app::i18n_error(
                "err.storage.object_lock", {},
                "Il bucket non ha Object Lock attivo: i dischi del cloud Velmora "
                "vanno su un bucket creato con Object Lock.");
        case StorageRefusal::Retained:
            return app::i18n_error("err.storage.conservato", {},
                                   "L'oggetto è protetto da Object Lock fino alla sua data di "
                                   "conservazione: per ora non si può cancellare.");
        case StorageRefusal::Unreachable:
            return app::i18n_error("err.storage.non_raggiungibile", {},
                                   "Lo storage non risponde: controlla l'indirizzo e la "
                                   "connessione.");
        case StorageRefusal::PlainHttp:
            return app::i18n_error("err.storage.http", {},
                                   "L'indirizzo usa http, che non protegge le credenziali: usa un "
                                   "indirizzo https (http solo verso questo computer).");
        case StorageRefusal::TrialFailed:
        // storage_refusal_error filters None out before calling, so it is listed here only to
        // complete the switch.
        case StorageRefusal::None:
            break;
    }
    return trial_failed_error(error);
}

}  // namespace

std::optional<std::string> storage_refusal_error(const state::CoreError& error) {
    const auto* storage = error.payload_if<storage::StorageError>();
    // Two different cases give no text: the error carries no StorageError at all, or it carries
    // one that is not a refusal. The null test must come first, as the second one reads through
    // the pointer.
    if (storage == nullptr || storage->refusal == StorageRefusal::None) return std::nullopt;
    return refusal_error(*storage);
}

std::string storage_failure_text(const state::CoreError& error) {
    // Gives a text for any CoreError, so callers need not know whether a storage was involved.
    return storage_refusal_error(error).value_or(error.message());
}

}  // namespace velmora::commands
