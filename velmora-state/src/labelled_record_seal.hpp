#pragma once
// The sealing the small records beside a disk's state share (the state witness, the release
// record): the plaintext sealed under the disk's state key with the nonce derived from it, its
// associated data the record's label with the container's magic and version, so the same
// record always gives the same bytes and a header changed fails to authenticate. Opening fails
// with Format (container header), Serialization (blob) or Crypto (another key or disk, a
// damaged byte). Pure.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/state/core_error.hpp>

namespace velmora::state {

[[nodiscard]] std::vector<std::uint8_t> seal_labelled_record(
    std::string_view label, std::uint16_t version, std::span<const std::uint8_t> plaintext,
    const crypto::LockedKey& state_key);

[[nodiscard]] std::expected<std::vector<std::uint8_t>, CoreError> open_labelled_record(
    std::string_view label, std::span<const std::uint8_t> bytes,
    const crypto::LockedKey& state_key);

}  // namespace velmora::state
