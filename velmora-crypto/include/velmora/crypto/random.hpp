#pragma once
// Random values from the operating system's cryptographic source. The source does not fail
// in normal operation; if it ever does, the process ends with "OS CSPRNG non disponibile".

#include <span>
#include <string>
#include <vector>
#include <velmora/crypto/key_types.hpp>
#include <velmora/crypto/locked_key.hpp>

namespace velmora::crypto {

void random_bytes(std::span<std::uint8_t> out);
[[nodiscard]] SymKey random_key();
[[nodiscard]] Salt random_salt();
[[nodiscard]] Nonce random_nonce();
// `count` ids, each 16 random bytes as 32 lowercase hexadecimal characters, drawn from the
// source at once: a chunk's fragments take their ids with one system call, not one apiece.
[[nodiscard]] std::vector<std::string> random_ids_hex(std::size_t count);
[[nodiscard]] LockedKey random_locked_key();

}  // namespace velmora::crypto
