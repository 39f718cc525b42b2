/*
 * Tracks a WebSocket stream in two alternating states: collecting a header while payload_left_ is
 * zero, and counting down a payload otherwise. passed gathers header bytes up to header_length_,
 * then header_complete sets the payload count and prepares for the next header. The state lasts
 * between calls, so either part may arrive in pieces.
 */
#include "frame_boundary.hpp"

#include <algorithm>
#include <limits>

namespace velmora::desktop {
namespace {

constexpr std::uint8_t kMaskBit = 0x80;
constexpr std::uint8_t kLengthBits = 0x7F;
constexpr std::uint8_t kLength16 = 126;
constexpr std::uint8_t kLength64 = 127;

std::size_t extended_length_size(std::uint8_t second) {
    switch (second & kLengthBits) {
        case kLength16:
            return 2;
        case kLength64:
            return 8;
        default:
            return 0;
    }
}

std::uint64_t big_endian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (const std::uint8_t byte : bytes) value = (value << 8) | byte;
    return value;
}

}  // namespace

std::size_t FrameBoundary::bytes_to_boundary() const {
    if (payload_left_ > 0) {
        // Clamped because a plain cast to a narrower size_t could cut a large count down to zero.
        return static_cast<std::size_t>(
            std::min<std::uint64_t>(payload_left_, std::numeric_limits<std::size_t>::max()));
    }
    return header_length_ - header_read_;
}

void FrameBoundary::passed(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (payload_left_ > 0) {
            const std::uint64_t taken = std::min<std::uint64_t>(payload_left_, bytes.size());
            payload_left_ -= taken;
            bytes = bytes.subspan(static_cast<std::size_t>(taken));
            continue;
        }
        header_[header_read_++] = bytes.front();
        bytes = bytes.subspan(1);
        if (header_read_ == 2) {
            const std::uint8_t second = header_[1];
            // A second byte of 0xFE means masked with a 16-bit length: 2 + 2 + 4 = 8 bytes. The
            // largest sum, 2 + 8 + 4 = 14, just fits header_.
            header_length_ = 2 + extended_length_size(second) + ((second & kMaskBit) ? 4 : 0);
        }
        if (header_read_ == header_length_) header_complete();
    }
}

void FrameBoundary::header_complete() {
    const std::uint8_t second = header_[1];
    const std::size_t extended = extended_length_size(second);
    // Extended bytes 0x01 0x00 give 256. A length of zero leaves the next byte to start a new
    // header.
    payload_left_ = extended == 0 ? static_cast<std::uint64_t>(second & kLengthBits)
                                  : big_endian(std::span(header_).subspan(2, extended));
    header_read_ = 0;
    header_length_ = 2;
}

}  // namespace velmora::desktop
