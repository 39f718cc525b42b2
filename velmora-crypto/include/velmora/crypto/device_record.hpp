#pragma once
// The trusted-device record: a secret of this device sealed in the container (version 3)
// under a key derived from the 32-byte key K its caller holds. The caller keeps the bytes as
// a local file; this only seals and opens them. Thread-safe.

#include <cstdint>
#include <expected>
#include <variant>
#include <vector>
#include <velmora/crypto/crypto_error.hpp>
#include <velmora/crypto/header_error.hpp>
#include <velmora/crypto/key_types.hpp>
#include <velmora/types/encoding_error.hpp>

namespace velmora::crypto {

// Why a stored device record did not open: its header was refused, its blob did not decode,
// or the committed opening failed (wrong key, altered bytes or version).
using DeviceRecordError = std::variant<HeaderError, EncodingError, CryptoError>;

// The container bytes of `plaintext` sealed under K: 62 + plaintext length + 16 bytes.
[[nodiscard]] std::vector<std::uint8_t> seal_with_device_secret(KeyView key, ByteView plaintext);

[[nodiscard]] std::expected<std::vector<std::uint8_t>, DeviceRecordError> open_device_sealed(
    KeyView key, ByteView stored);

}  // namespace velmora::crypto
