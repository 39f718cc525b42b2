/*
 * Turns a storage error into a message for the user, made of a translation key and an Italian
 * text. The refusal is examined first, as it tells more than the kind: most refusals have a fixed
 * message saying what to check, while a failed trial quotes the error's own words. Only an error
 * without a refusal is judged by its kind.
 */
#include <velmora/app/storage_failure_text.hpp>
#include <velmora/app/user_error.hpp>

namespace velmora::app {

namespace {

using storage::StorageRefusal;

// The storage error's own text, without the prefix of the Backend kind.
std::string own_text(const storage::StorageError& error) {
    if (error.kind == storage::StorageErrorKind::Backend) return error.detail;
    return error.message();
}

std::string trial_failed_error(const storage::StorageError& error) {
    // The same words are used twice, as the "errore" parameter and inside the Italian text: a
    // Backend detail of "timeout" makes the latter end in "prova di scrittura: timeout".
    const std::string text = own_text(error);
    const ErrorParameter parameters[] = {{"errore", text}};
    return i18n_error("err.storage.prova", parameters,
                      "Lo storage non ha superato la prova di scrittura: " + text);
}

std::string refusal_error(const storage::StorageError& error) {
    // The switch has no default, so a compiler that checks enum switches can point out a refusal
    // added without a case.
    switch (error.refusal) {
        case StorageRefusal::Credentials:
            return i18n_error("err.storage.credenziali", {},
                              "Lo storage ha rifiutato le credenziali: controlla access key "
                              "e secret, oppure utente e password.");
        // Kept apart from Credentials because the advice differs: here the user must check a
        // WebDAV username and app-password, not an access key and secret.
        case StorageRefusal::Password:
            return i18n_error("err.storage.credenziali_webdav", {},
                              "Il server WebDAV ha rifiutato le credenziali: controlla username "
                              "e app-password.");
        case StorageRefusal::BucketMissing:
            return i18n_error(
                "err.storage.bucket_assente", {},
                "Il bucket indicato non esiste: controlla il nome del bucket e l'endpoint.");
        case StorageRefusal::FolderMissing:
            return i18n_error("err.storage.cartella_assente", {},
                              "La cartella WebDAV indicata non esiste: controlla l'indirizzo.");
        case StorageRefusal::Permission:
            return i18n_error("err.storage.permesso", {},
                              "L'account non ha il permesso di usare questo storage: "
                              "controlla i permessi di scrittura, lettura e cancellazione.");
        case StorageRefusal::ObjectLockMissing:
            return i18n_error("err.storage.object_lock", {},
                              "Il bucket non ha Object Lock attivo: i dischi del cloud Velmora "
                              "vanno su un bucket creato con Object Lock.");
        case StorageRefusal::Retained:
            return i18n_error("err.storage.conservato", {},
                              "L'oggetto è protetto da Object Lock fino alla sua data di "
                              "conservazione: per ora non si può cancellare.");
        case StorageRefusal::Unreachable:
            return i18n_error("err.storage.non_raggiungibile", {},
                              "Lo storage non risponde: controlla l'indirizzo e la "
                              "connessione.");
        case StorageRefusal::PlainHttp:
            return i18n_error("err.storage.http", {},
                              "L'indirizzo usa http, che non protegge le credenziali: usa un "
                              "indirizzo https (http solo verso questo computer).");
        // None is listed to complete the switch; storage_refusal_error filters it out before
        // calling. TrialFailed leaves the switch because its message needs the error's text.
        case StorageRefusal::TrialFailed:
        case StorageRefusal::None:
            break;
    }
    return trial_failed_error(error);
}

}  // namespace

// An empty result means the error carries no refusal, which lets a caller choose its own wording
// for that case.
std::optional<std::string> storage_refusal_error(const storage::StorageError& error) {
    if (error.refusal == StorageRefusal::None) return std::nullopt;
    return refusal_error(error);
}

std::string storage_failure_text(const storage::StorageError& error) {
    // Must come before the test on the kind: a Backend error may also carry a refusal, and the
    // general text below would hide its specific advice.
    if (auto refused = storage_refusal_error(error)) return std::move(*refused);
    // A server's own words (its request and status) are for the diagnostic log, where the back
    // end wrote them.
    if (error.kind == storage::StorageErrorKind::Backend) {
        // A Backend error with detail "500" and no refusal ends here, and the user does not see
        // "500"; with TrialFailed the same detail would have been shown.
        return i18n_error("err.storage.scrittura", {},
                          "Lo storage ha rifiutato la scrittura: i dettagli sono nel log "
                          "diagnostico.");
    }
    return error.message();
}

}  // namespace velmora::app
