#pragma once
// PasskeyError: why a passkey ceremony failed, four kinds in a fixed order with their Italian
// display texts. InvalidChallenge and AuthenticatorFailure carry a text that follows the
// display text; the other two carry none. The fault marks the two failures the user can act on,
// whatever their kind: no passkey of the account on this computer, and a service whose relying
// party is not this application's origin; the callers put those in the user's words.

#include <cstdint>
#include <expected>
#include <string>

namespace velmora::cp_client {

enum class PasskeyErrorKind : std::uint8_t {
    PlatformUnsupported = 0,     // "le passkey non sono supportate su questa piattaforma"
    AuthenticatorCancelled = 1,  // "operazione annullata sull'autenticatore"
    InvalidChallenge = 2,        // "sfida WebAuthn non valida: " + text
    AuthenticatorFailure = 3,    // "errore dell'autenticatore: " + text
};

enum class PasskeyFault : std::uint8_t {
    Other = 0,
    NoCredentialHere = 1,      // the authenticator holds no credential the service allows
    RelyingPartyMismatch = 2,  // the service's relying party is not the origin's
};

struct PasskeyError {
    PasskeyErrorKind kind = PasskeyErrorKind::AuthenticatorFailure;
    std::string text = {};
    PasskeyFault fault = PasskeyFault::Other;

    bool operator==(const PasskeyError&) const = default;
};

template <class T>
using PasskeyResult = std::expected<T, PasskeyError>;

[[nodiscard]] std::string passkey_error_text(const PasskeyError& error);

}  // namespace velmora::cp_client
