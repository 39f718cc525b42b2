#pragma once
// The sealed-record container: every record kept on a storage or in a local file starts with
// the magic "VLMR" and a u16 little-endian format version; in a sealed record a SealedBlob
// in the compact record encoding follows. A sealed record's associated data is its label,
// the magic and the version, so a record whose version was altered fails to open.
//
// Reading checks the header before anything else, so data from a newer release or from an
// old unsupported one is refused with a readable HeaderError before any key is derived.
// All functions are pure and thread-safe; parsed views borrow the caller's bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>
#include <velmora/crypto/header_error.hpp>
#include <velmora/crypto/key_types.hpp>
#include <velmora/crypto/sealed_blob.hpp>
#include <velmora/types/encoding_error.hpp>

namespace velmora::crypto {

inline constexpr std::array<std::uint8_t, 4> kContainerMagic{'V', 'L', 'M', 'R'};
inline constexpr std::size_t kContainerHeaderSize = 6;
// The version every record is written with unless its owner keeps an older format.
inline constexpr std::uint16_t kCurrentContainerVersion = 3;

using ContainerHeader = std::array<std::uint8_t, kContainerHeaderSize>;

// A header that was accepted: its version (1 to 3) and the bytes after it, possibly empty.
struct ParsedContainer {
    std::uint16_t version = 0;
    ByteView body;
};

[[nodiscard]] ContainerHeader sealed_header_word(std::uint16_t version);

// The associated data of a sealed record: label, magic and version (label length + 6 bytes).
[[nodiscard]] std::vector<std::uint8_t> build_sealed_aad(std::string_view label,
                                                         std::uint16_t version);

// The version and body of `stored`, or why its header is refused.
[[nodiscard]] std::expected<ParsedContainer, HeaderError> parse_sealed_header(ByteView stored);

// The header of `version` followed by the blob's encoding: 62 + ciphertext bytes.
[[nodiscard]] std::vector<std::uint8_t> encode_sealed_blob(std::uint16_t version,
                                                           const SealedBlob& blob);

// The blob's encoding alone: 56 + ciphertext bytes.
[[nodiscard]] std::vector<std::uint8_t> serialize_sealed_blob(const SealedBlob& blob);

// The blob at the start of `body`; bytes after its ciphertext are not examined.
[[nodiscard]] std::expected<SealedBlob, EncodingError> visit_sealed_blob(ByteView body);

// An optional blob: tag byte 0 (none) or 1 followed by the blob; any other tag is refused.
[[nodiscard]] std::expected<std::optional<SealedBlob>, EncodingError> read_optional_sealed_blob(
    ByteView bytes);

}  // namespace velmora::crypto
