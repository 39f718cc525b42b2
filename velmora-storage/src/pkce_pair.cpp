#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <velmora/crypto/message_digests.hpp>
#include <velmora/storage/pkce_pair.hpp>

#include "base64url.hpp"

namespace velmora::storage {
namespace {

constexpr std::size_t kVerifierBytes = 32;

[[noreturn]] void die(const char* message) {
    std::fprintf(stderr, "[velmora-storage] %s\n", message);
    std::abort();
}

std::array<std::uint8_t, kVerifierBytes> random_verifier_bytes() {
    std::array<std::uint8_t, kVerifierBytes> bytes;
    std::span<std::uint8_t> left(bytes);
    while (!left.empty()) {
        const ssize_t got = ::getrandom(left.data(), left.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            die("RNG dell'OS non disponibile");
        }
        left = left.subspan(static_cast<std::size_t>(got));
    }
    return bytes;
}

}  // namespace

PkcePair make_pkce_pair() {
    std::string verifier = base64url(random_verifier_bytes());
    std::string challenge = pkce_challenge(verifier);
    return {std::move(verifier), std::move(challenge)};
}

std::string pkce_challenge(std::string_view verifier) {
    return base64url(
        crypto::sha256({reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size()}));
}

}  // namespace velmora::storage
