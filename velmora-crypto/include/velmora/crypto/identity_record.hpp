#pragma once
// The account's sealing identity as stored (the record "identity" of the account service),
// without the container: the X25519 public value, then its secret as a SealedBlob sealed
// under derive_identity_key of the user key with the associated data "velmora-identity-v1".
// Sealing and opening the secret belong to the sign-in; this is the byte form.

#include <array>
#include <cstdint>
#include <expected>
#include <tuple>
#include <vector>
#include <velmora/crypto/key_types.hpp>
#include <velmora/crypto/sealed_blob.hpp>
#include <velmora/types/encoding_error.hpp>

namespace velmora::crypto {

struct IdentityRecord {
    std::array<std::uint8_t, 32> sealing_public{};
    SealedBlob sealing_secret;  // 32-byte secret: 48 ciphertext bytes

    static constexpr auto fields() {
        return std::tuple{&IdentityRecord::sealing_public, &IdentityRecord::sealing_secret};
    }
    bool operator==(const IdentityRecord&) const = default;
};

// 32 + 56 + ciphertext bytes.
[[nodiscard]] std::vector<std::uint8_t> encode_identity_blob(const IdentityRecord& record);

// The record at the start of `bytes`; bytes after it are not examined.
[[nodiscard]] std::expected<IdentityRecord, EncodingError> visit_identity_record(ByteView bytes);

}  // namespace velmora::crypto
