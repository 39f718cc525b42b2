#include <velmora/crypto/crypto_error.hpp>

namespace velmora::crypto {

std::string_view error_text(CryptoError error) {
    switch (error) {
        case CryptoError::AeadAuth:
            return "autenticazione AEAD fallita";
        case CryptoError::CommitmentMismatch:
            return "verifica del key-commitment fallita";
        case CryptoError::BadSignature:
            return "firma non valida";
        case CryptoError::Kdf:
            return "derivazione chiave (KDF) fallita";
        case CryptoError::BadLength:
            return "lunghezza chiave/nonce/dato non valida";
        case CryptoError::UnsupportedAlgorithm:
            return "algoritmo non supportato";
    }
    return "errore crittografico sconosciuto";
}

}  // namespace velmora::crypto
