#pragma once
// The byte source of the compact record encoding: a read position over bytes already in
// memory. Every take either consumes exactly what was asked or fails without moving.
// The decoder borrows the bytes; they must outlive it. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <velmora/types/encoding_error.hpp>
#include <velmora/types/fixed_width.hpp>

namespace velmora {

class Decoder {
  public:
    explicit Decoder(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    [[nodiscard]] std::size_t remaining() const { return bytes_.size() - position_; }

    // The bytes of a fixed-width value; too few left is the end-of-input error.
    [[nodiscard]] std::expected<std::span<const std::uint8_t>, EncodingError> take_fixed(
        std::size_t count) {
        if (count > remaining()) {
            return std::unexpected(EncodingError::unexpected_end());
        }
        return take(count);
    }

    // The body of a text or byte string; a count past the end is the length error.
    [[nodiscard]] std::expected<std::span<const std::uint8_t>, EncodingError> take_counted(
        std::uint64_t count) {
        if (count > remaining()) {
            return std::unexpected(EncodingError::length_past_end());
        }
        return take(static_cast<std::size_t>(count));
    }

    template <FixedWidthUnsigned U>
    [[nodiscard]] std::expected<U, EncodingError> read_le() {
        const auto bytes = take_fixed(sizeof(U));
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        U value = 0;
        for (std::size_t i = sizeof(U); i-- > 0;) {
            value = static_cast<U>((value << 8) | (*bytes)[i]);
        }
        return value;
    }

  private:
    std::span<const std::uint8_t> take(std::size_t count) {
        const auto taken = bytes_.subspan(position_, count);
        position_ += count;
        return taken;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

}  // namespace velmora
