#include <sys/random.h>

#include <cerrno>
#include <velmora/crypto/random.hpp>

#include "fatal.hpp"
#include "secret_memory.hpp"

namespace velmora::crypto {

void random_bytes(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const ssize_t got = ::getrandom(out.data(), out.size(), 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            die("OS CSPRNG non disponibile");
        }
        out = out.subspan(static_cast<std::size_t>(got));
    }
}

SymKey random_key() {
    SymKey key;
    random_bytes(key);
    return key;
}

Salt random_salt() {
    Salt salt;
    random_bytes(salt);
    return salt;
}

Nonce random_nonce() {
    Nonce nonce;
    random_bytes(nonce);
    return nonce;
}

std::string random_id_hex() {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::array<std::uint8_t, 16> id;
    random_bytes(id);
    std::string text;
    text.reserve(2 * id.size());
    for (const std::uint8_t byte : id) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

LockedKey random_locked_key() {
    SymKey secret = random_key();
    LockedKey key(secret);
    wipe(secret);
    return key;
}

}  // namespace velmora::crypto
