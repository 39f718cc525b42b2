#pragma once
// Copies of chunk references made to read or write content hold chunk keys; they are
// overwritten with zeros once the copy is no longer needed, as the file table does with the
// nodes it discards.

#include <span>
#include <velmora/state/secret_wipe.hpp>
#include <velmora/storage/chunk_ref.hpp>

namespace velmora::engine {

inline void wipe_chunk_keys(std::span<storage::ChunkRef> chunks) {
    for (storage::ChunkRef& chunk : chunks) state::wipe(chunk.key);
}

// One chunk reference owned by a unit of work, its key wiped when the unit ends. A move copies
// the reference and wipes the source, since moving an array leaves its bytes behind.
class WipedChunkRef {
  public:
    explicit WipedChunkRef(const storage::ChunkRef& chunk) : chunk_(chunk) {}
    WipedChunkRef(WipedChunkRef&& other) noexcept : chunk_(other.chunk_) {
        state::wipe(other.chunk_.key);
    }
    WipedChunkRef& operator=(WipedChunkRef&&) = delete;
    ~WipedChunkRef() { state::wipe(chunk_.key); }

    [[nodiscard]] const storage::ChunkRef& get() const { return chunk_; }

  private:
    storage::ChunkRef chunk_;
};

}  // namespace velmora::engine
