#pragma once
// ReusedBuffers: byte buffers that are handed out again once let go of, so that the fragments
// of one chunk read after another are read into memory the process already has. A fresh
// buffer costs the system a page fault and a page of zeros at the first touch of every 4 KiB,
// and left to the allocator the memory a read frees goes to the plaintexts the cache keeps, so
// that each next read would fault fresh pages in again.
//
// The buffers let go of are kept while their capacities add up to at most the budget; past it
// the smallest kept ones are freed. A request takes the smallest kept buffer that holds it,
// else a new one. The bytes are left as they were: only what the holder wrote is to be read.
//
// Threads: any; one mutex guards the kept buffers. The object must outlive its leases.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>

namespace velmora::storage {

class ReusedBuffers {
  public:
    // One buffer, given back to its pool when the lease ends.
    class Lease {
      public:
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();

        // The `size` bytes asked for.
        [[nodiscard]] std::span<std::uint8_t> bytes() const { return {buffer_.get(), size_}; }

      private:
        friend class ReusedBuffers;
        Lease(ReusedBuffers& pool, std::unique_ptr<std::uint8_t[]> buffer, std::size_t capacity,
              std::size_t size)
            : pool_(&pool), buffer_(std::move(buffer)), capacity_(capacity), size_(size) {}

        ReusedBuffers* pool_;
        std::unique_ptr<std::uint8_t[]> buffer_;
        std::size_t capacity_;
        std::size_t size_;
    };

    explicit ReusedBuffers(std::size_t budget) : budget_(budget) {}

    [[nodiscard]] Lease take(std::size_t size);

    // The capacities of the buffers kept for reuse.
    [[nodiscard]] std::size_t kept_bytes();

  private:
    void give_back(std::unique_ptr<std::uint8_t[]> buffer, std::size_t capacity);

    std::mutex mutex_;
    // By capacity; guarded by mutex_, as is the sum of their capacities.
    std::multimap<std::size_t, std::unique_ptr<std::uint8_t[]>> kept_;
    std::size_t kept_bytes_ = 0;
    const std::size_t budget_;
};

// The buffers of the process's fragment reads, kept up to about what a read-ahead window's
// chunks take with their parity fragments.
[[nodiscard]] ReusedBuffers& fragment_read_buffers();

}  // namespace velmora::storage
