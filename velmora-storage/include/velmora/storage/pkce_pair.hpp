#pragma once
// PKCE (RFC 7636, method S256) for linking an account: a verifier of 32 random bytes and its
// challenge, both 43 characters of base64url without padding. The operating system's random
// source does not fail in normal operation; if it ever does, the process ends with
// "RNG dell'OS non disponibile".

#include <string>
#include <string_view>

namespace velmora::storage {

struct PkcePair {
    std::string verifier;
    std::string challenge;
};

// A fresh pair on every call.
[[nodiscard]] PkcePair make_pkce_pair();

// base64url without padding of SHA-256 of the verifier's text.
[[nodiscard]] std::string pkce_challenge(std::string_view verifier);

}  // namespace velmora::storage
