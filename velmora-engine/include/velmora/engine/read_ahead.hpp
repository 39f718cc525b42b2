#pragma once
// ReadAhead: the read-ahead of one open file. Reads run sequentially while each starts within
// kSequentialSlack of the furthest point the run has reached (the first run starts at offset
// 0): the kernel sends the requests of one sequential reader several at a time, and they may
// arrive a little out of order. Each read of a run asks for the chunks that start less than
// kReadAheadBytes past that point and that no read of the run has asked for yet. Its read plan
// lists them, at most kReadAheadChunks (read_plan.hpp), and the plan's execution loads them in
// the background into the plaintext cache (read_plan_execution.hpp), so the next reads find
// them opened, or being opened. A read elsewhere ends the run; reading on from there starts
// another.
//
// So a sequential reader has at most about kReadAheadBytes loading or loaded ahead of it,
// whatever its read size. Each read-ahead is a sequential reader of its own number, whose
// chunks the plaintext cache keeps within a reader's share (plain_chunk_cache.hpp). Concurrent
// reads of one open may ask for a chunk twice; the plaintext cache loads it once. Any thread may
// call it; a mutex of its own guards it.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <velmora/state/plain_chunk_cache.hpp>

namespace velmora::engine {

inline constexpr std::uint64_t kReadAheadBytes = std::uint64_t{16} << 20;
inline constexpr std::size_t kReadAheadChunks = 16;
inline constexpr std::uint64_t kSequentialSlack = std::uint64_t{4} << 20;

// File offsets [begin, end): the chunks to load ahead start in it. Empty for none.
struct AheadRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;

    [[nodiscard]] bool empty() const { return begin >= end; }
    bool operator==(const AheadRange&) const = default;
};

class ReadAhead {
  public:
    ReadAhead();

    // Notes a read of `length` bytes from `offset`: where the chunks to load ahead of it start.
    [[nodiscard]] AheadRange next(std::uint64_t offset, std::uint64_t length);

    // The plan made for the range listed the chunks up to `end` (ReadPlan::ahead_end).
    void listed(std::uint64_t end);

    // The number no other read-ahead of the process has.
    [[nodiscard]] state::SequentialReader reader() const { return reader_; }

  private:
    const state::SequentialReader reader_;
    std::mutex mutex_;
    std::uint64_t reached_ = 0;     // guarded by mutex_: the furthest end of the run's reads
    std::uint64_t listed_end_ = 0;  // guarded by mutex_: how far the run has asked for chunks
};

}  // namespace velmora::engine
