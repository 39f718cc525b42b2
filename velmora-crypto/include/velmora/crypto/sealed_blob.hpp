#pragma once
// The result of one committed sealing. Its byte form and container live with the record
// container; this is the in-memory value.

#include <cstdint>
#include <tuple>
#include <vector>
#include <velmora/crypto/key_types.hpp>

namespace velmora::crypto {

// Stored as a u32 variant index; only index 0 exists.
enum class SealAlg : std::uint32_t { Aes256GcmSivCommitted = 0 };
constexpr std::uint32_t variant_count(SealAlg) {
    return 1;
}

struct SealedBlob {
    SealAlg alg = SealAlg::Aes256GcmSivCommitted;
    Nonce nonce{};
    Commitment commitment{};
    std::vector<std::uint8_t> ciphertext;  // encrypted bytes followed by the 16-byte tag

    // The stored field order: 4 + 12 + 32 + 8 + ciphertext bytes.
    static constexpr auto fields() {
        return std::tuple{&SealedBlob::alg, &SealedBlob::nonce, &SealedBlob::commitment,
                          &SealedBlob::ciphertext};
    }

    bool operator==(const SealedBlob&) const = default;
};

}  // namespace velmora::crypto
