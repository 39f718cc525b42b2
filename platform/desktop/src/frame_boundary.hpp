#pragma once
// FrameBoundary: where the frames of a WebSocket byte stream end, told from the bytes as they
// pass. bytes_to_boundary() is how many may pass before the next boundary: what is left of the
// frame header being read (its first two bytes, then its extended length and mask key), else
// what is left of the frame's payload; passed() takes bytes that went by, at most that many.
// A frame without payload ends with its header. Frames are not checked: the WebSocket that
// reads them refuses a bad one and ends the connection.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::desktop {

class FrameBoundary {
  public:
    [[nodiscard]] std::size_t bytes_to_boundary() const;
    void passed(std::span<const std::uint8_t> bytes);

  private:
    void header_complete();

    std::array<std::uint8_t, 14> header_{};
    std::size_t header_read_ = 0;
    std::size_t header_length_ = 2;  // the first two bytes tell the rest
    std::uint64_t payload_left_ = 0;
};

}  // namespace velmora::desktop
