#pragma once
// The byte sink of the compact record encoding. A counting encoder only adds up lengths; a
// writing encoder fills a buffer that the caller sized up front with the count. Writing past
// the end of that buffer is a programmer error (assert), never a resize.
// Not thread-safe; one encoder per record being written.

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <velmora/types/fixed_width.hpp>

namespace velmora {

class Encoder {
  public:
    // Counts bytes, writes none.
    Encoder() = default;
    // Writes into `target`, which must hold exactly what will be written.
    explicit Encoder(std::span<std::uint8_t> target) : target_(target), writing_(true) {}

    void write_bytes(std::span<const std::uint8_t> bytes) {
        if (writing_ && !bytes.empty()) {
            assert(bytes.size() <= target_.size() - written_);
            std::memcpy(target_.data() + written_, bytes.data(), bytes.size());
        }
        written_ += bytes.size();
    }

    template <FixedWidthUnsigned U>
    void write_le(U value) {
        std::array<std::uint8_t, sizeof(U)> bytes;
        for (std::size_t i = 0; i < sizeof(U); ++i) {
            bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        write_bytes(bytes);
    }

    [[nodiscard]] bool writing() const { return writing_; }

    // Bytes counted or written so far.
    [[nodiscard]] std::uint64_t size() const { return written_; }

  private:
    std::span<std::uint8_t> target_;
    bool writing_ = false;
    std::uint64_t written_ = 0;
};

}  // namespace velmora
