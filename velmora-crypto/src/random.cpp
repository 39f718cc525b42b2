#include <sys/random.h>

#include <cerrno>
#include <vector>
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

std::vector<std::string> random_ids_hex(std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    constexpr std::size_t kIdBytes = 16;
    std::vector<std::uint8_t> bytes(count * kIdBytes);
    random_bytes(bytes);
    std::vector<std::string> ids(count);
    for (std::size_t i = 0; i < count; ++i) {
        ids[i].reserve(2 * kIdBytes);
        for (const std::uint8_t byte : std::span(bytes).subspan(i * kIdBytes, kIdBytes)) {
            ids[i].push_back(kDigits[byte >> 4]);
            ids[i].push_back(kDigits[byte & 0x0f]);
        }
    }
    return ids;
}

LockedKey random_locked_key() {
    SymKey secret = random_key();
    LockedKey key(secret);
    wipe(secret);
    return key;
}

}  // namespace velmora::crypto
