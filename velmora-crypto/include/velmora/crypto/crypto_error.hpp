#pragma once
// Errors of committed opening, password hashing and unwrapping, with their display texts.

#include <cstdint>
#include <string_view>

namespace velmora::crypto {

enum class CryptoError : std::uint8_t {
    AeadAuth = 0,
    CommitmentMismatch = 1,
    BadSignature = 2,
    Kdf = 3,
    BadLength = 4,
    UnsupportedAlgorithm = 5,
};

// The Italian text shown for the error.
std::string_view error_text(CryptoError error);

}  // namespace velmora::crypto
