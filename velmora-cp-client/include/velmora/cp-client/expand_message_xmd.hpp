#pragma once
// expand_message_xmd with SHA-512 (RFC 9380, section 5.3.1): fills out with bytes derived from
// the message under the domain tag. The tag is at most 255 bytes and out at most 255 * 64
// bytes (our own callers' limits; anything else is a fault of the caller).

#include <cstdint>
#include <span>

namespace velmora::cp_client {

void expand_message_xmd_sha512(std::span<const std::uint8_t> message,
                               std::span<const std::uint8_t> dst, std::span<std::uint8_t> out);

}  // namespace velmora::cp_client
