#pragma once
// Random values from the operating system's cryptographic source. The source does not fail
// in normal operation; if it ever does, the process ends with "OS CSPRNG non disponibile".

#include <span>
#include <string>
#include <velmora/crypto/key_types.hpp>
#include <velmora/crypto/locked_key.hpp>

namespace velmora::crypto {

void random_bytes(std::span<std::uint8_t> out);
[[nodiscard]] SymKey random_key();
[[nodiscard]] Salt random_salt();
[[nodiscard]] Nonce random_nonce();
// 16 random bytes as 32 lowercase hexadecimal characters.
[[nodiscard]] std::string random_id_hex();
[[nodiscard]] LockedKey random_locked_key();

}  // namespace velmora::crypto
