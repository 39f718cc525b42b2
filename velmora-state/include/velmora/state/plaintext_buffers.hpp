#pragma once
// PlaintextBuffers: the buffers of chunk plaintexts the process has let go of, kept to be
// opened into again. A read that streams chunks through the plaintext cache lets one go for
// each it opens; opened into a new buffer instead, every chunk would cost the system a page
// fault and a page of zeros for each 4 KiB it holds.
//
// Buffers of at least kSmallestKeptBuffer bytes are kept while their capacities add up to at
// most the budget; past it the smallest kept ones are freed. A request takes the smallest kept
// buffer that holds it, else an empty one. The buffers keep the plaintext they held and are
// handed out as they are: an opening writes its own over the bytes it reads, and the tail past
// them never leaves the buffer, which is wiped whole when it is freed (byte_buffer.hpp). So a
// buffer is wiped once, when the process is done with it, not at every chunk it serves.
//
// Threads: any; one mutex guards the kept buffers.

#include <cstddef>
#include <map>
#include <mutex>
#include <velmora/types/byte_buffer.hpp>

namespace velmora::state {

// Smaller ones cost the allocator little, and would crowd out the ones worth keeping.
inline constexpr std::size_t kSmallestKeptBuffer = std::size_t{64} << 10;

class PlaintextBuffers {
  public:
    explicit PlaintextBuffers(std::size_t budget) : budget_(budget) {}

    // An empty buffer whose capacity holds `size` bytes when one is kept; else an empty new one.
    [[nodiscard]] ByteBuffer take(std::size_t size);
    // Keeps a buffer for a later take.
    void give_back(ByteBuffer buffer);
    // Frees every kept buffer, wiped: at a plaintext cache's end, so that none of its
    // plaintexts stays kept once the disk closes.
    void free_kept();

    // The capacities of the buffers kept.
    [[nodiscard]] std::size_t kept_bytes();

  private:
    std::mutex mutex_;
    std::multimap<std::size_t, ByteBuffer> kept_;  // by capacity; guarded by mutex_
    std::size_t kept_bytes_ = 0;                   // guarded by mutex_
    const std::size_t budget_;
};

// The process's buffers, which every SharedPlaintext gives back as its last holder lets it go:
// about what one sequential reader's chunks let go of while the chunks it loads ahead open.
[[nodiscard]] PlaintextBuffers& plaintext_buffers();

}  // namespace velmora::state
