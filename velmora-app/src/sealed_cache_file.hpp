#pragma once
// A file of an account's cache folder holding one record sealed under a key of this computer
// (the trusted-device secret, the cloud key). Opening gives none on any failure: no file, an
// unreadable one, or a record that does not open under this key. Storing creates the folder
// (private) when missing, seals, replaces the file whole through a temporary beside it, on the
// disk before it answers, and answers the failure; the caller decides what to log. Forgetting
// removes the file, its removal flushed too.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>
#include <velmora/crypto/key_types.hpp>

namespace velmora::app {

[[nodiscard]] std::optional<std::vector<std::uint8_t>> open_sealed_cache_file(
    const std::filesystem::path& file, crypto::KeyView key);

[[nodiscard]] std::error_code store_sealed_cache_file(const std::filesystem::path& file,
                                                      crypto::KeyView key,
                                                      crypto::ByteView plaintext);

void forget_sealed_cache_file(const std::filesystem::path& file);

}  // namespace velmora::app
