/*
 * Turns a passkey error into its Italian message: two kinds have a fixed text, the others append
 * the error's own description.
 */
#include <velmora/cp-client/passkey_error.hpp>

namespace velmora::cp_client {

std::string passkey_error_text(const PasskeyError& error) {
    switch (error.kind) {
        case PasskeyErrorKind::PlatformUnsupported:
            return "le passkey non sono supportate su questa piattaforma";
        case PasskeyErrorKind::AuthenticatorCancelled:
            return "operazione annullata sull'autenticatore";
        case PasskeyErrorKind::InvalidChallenge:
            return "sfida WebAuthn non valida: " + error.text;
        case PasskeyErrorKind::AuthenticatorFailure:
            return "errore dell'autenticatore: " + error.text;
    }
    // Reached when kind matches none of the cases above, so a text still comes back.
    return "errore dell'autenticatore: " + error.text;
}

}  // namespace velmora::cp_client
