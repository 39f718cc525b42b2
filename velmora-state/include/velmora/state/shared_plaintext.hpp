#pragma once
// SharedPlaintext: the opened plaintext of one chunk, immutable once made and shared by whoever
// holds it (the plaintext cache, a read copying out the bytes it returns, a read-ahead), so
// that handing a chunk on never copies it. When the last holder lets them go, wherever that is,
// the buffer goes as it is to the process's plaintext buffers (plaintext_buffers.hpp), to be
// opened into again; whatever of it is freed is wiped first (byte_buffer.hpp).
//
// A value: copies share the one buffer. Any thread may hold, copy and read one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <velmora/types/byte_buffer.hpp>

namespace velmora::state {

class SharedPlaintext {
  public:
    // An empty plaintext.
    SharedPlaintext() = default;
    // Takes the bytes over; nothing is copied.
    explicit SharedPlaintext(ByteBuffer bytes);
    // Takes the buffer over and holds its bytes from `first` on.
    SharedPlaintext(ByteBuffer buffer, std::size_t first);

    [[nodiscard]] std::span<const std::uint8_t> bytes() const {
        return buffer_ ? std::span<const std::uint8_t>(buffer_->bytes).subspan(buffer_->first)
                       : std::span<const std::uint8_t>();
    }
    [[nodiscard]] std::size_t size() const { return bytes().size(); }

    // Equal bytes, whoever holds them.
    bool operator==(std::span<const std::uint8_t> other) const;
    bool operator==(const SharedPlaintext& other) const { return *this == other.bytes(); }

  private:
    struct Buffer {
        Buffer(ByteBuffer taken, std::size_t from) : bytes(std::move(taken)), first(from) {}
        ~Buffer();
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;

        ByteBuffer bytes;
        std::size_t first;  // where the plaintext begins in bytes
    };

    std::shared_ptr<const Buffer> buffer_;
};

}  // namespace velmora::state
