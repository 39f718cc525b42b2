#pragma once
// PasskeyError: why a passkey ceremony failed, four kinds in a fixed order with their Italian
// display texts. InvalidChallenge and AuthenticatorFailure carry a text that follows the
// display text; the other two carry none.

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

struct PasskeyError {
    PasskeyErrorKind kind = PasskeyErrorKind::AuthenticatorFailure;
    std::string text = {};

    bool operator==(const PasskeyError&) const = default;
};

template <class T>
using PasskeyResult = std::expected<T, PasskeyError>;

[[nodiscard]] std::string passkey_error_text(const PasskeyError& error);

}  // namespace velmora::cp_client
