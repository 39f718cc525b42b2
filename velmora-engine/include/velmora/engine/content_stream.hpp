#pragma once
// ContentStream: a file's content handed to the engine a piece at a time while the file is
// still being written, so that only what is not kept yet stays in memory. The writer pushes
// each settled piece of the content (storage::settled_cut) in order; it is sealed at once as a
// task of the calling task's executor. collect takes the sealed pieces in, starts keeping the
// chunks the disk holds nowhere yet (staged in the chunk cache or uploaded, falling back as
// stage_file_content does, one chunk at a time) and records what was kept: placements for the
// next journal delta, pins, the disk gone offline or its upload failure. Nothing in the file table
// names the pieces until stage_streamed_content (content_staging.hpp) records the file's node; the
// chunks of a stream that is dropped are unreferenced data for the engine's release. While any
// stream of a disk lives, content_writes_open tells the orphan scan and the release to wait.
//
// A change inside the content takes back only the pieces it may move: take_back returns their
// bytes for the writer to change and cut again, and sets the pieces after the change aside, as
// they are. The writer then reads those back one at a time (take_set_aside) behind what it
// pushes, until the cuts it pushed meet the start of one of them: rejoin puts that piece and
// the ones after it back into the stream unchanged.
//
// Memory: a piece counts in in_flight() and in the stream's WriteWindow from its push until
// its chunk is kept or found already held; a chunk whose keeping failed stays counted, sealed,
// until settle keeps it.
//
// Threads: every member runs under the disk's lock (the file-system lock); the tasks touch only
// the stream's shared results, the chunk cache and a copy of the upload target, and outlive a
// dropped stream. Failures: a failed keeping is kept for settle to try again; has_failed()
// tells a writer that it waits; settle answers the first failure of its own try.

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>
#include <velmora/engine/chunk_upload_streams.hpp>
#include <velmora/engine/write_window.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/storage/chunker.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

struct StreamResults;

class ContentStream {
  public:
    // A stream of the file at `path` that goes on from `kept`, pieces the disk already holds
    // (the first chunks of the file's stored node, up to a cut no write has moved).
    ContentStream(const state::OpenDisk& disk, std::string_view path,
                  std::shared_ptr<WriteWindow> window, std::vector<storage::ChunkRef> kept = {});
    ~ContentStream();
    ContentStream(const ContentStream&) = delete;
    ContentStream& operator=(const ContentStream&) = delete;

    // The bytes of every piece pushed or kept: where the next piece starts.
    [[nodiscard]] std::uint64_t end() const { return end_; }
    [[nodiscard]] std::uint64_t in_flight() const { return in_flight_; }
    [[nodiscard]] bool has_failed() const { return !failed_.empty(); }
    [[nodiscard]] bool pinned() const { return pinned_; }
    [[nodiscard]] const storage::ChunkerParams& params() const { return params_; }

    [[nodiscard]] Task<void> push(std::vector<std::uint8_t> piece);
    // `count` pieces of the same bytes (a run of zeros): sealed once and kept once, every piece
    // naming that chunk; they count in in_flight() and the window as one piece.
    [[nodiscard]] Task<void> push_repeated(std::vector<std::uint8_t> piece, std::uint64_t count);
    [[nodiscard]] Task<void> collect(state::OpenDisk& disk);
    // Waits for every task of the stream and takes it in, trying failed keepings once more.
    [[nodiscard]] Task<std::expected<void, state::CoreError>> settle(state::OpenDisk& disk);

    // After settle: the reference of every piece, in order.
    [[nodiscard]] std::vector<storage::ChunkRef> refs() const;
    // The first piece whose cut a change of the bytes from `offset` on may move, the content
    // then ending at `content_end`: the one holding byte offset - 1 (its cut may have read the
    // next byte), or the first starting less than avg_size bytes before the end; the piece
    // count when none.
    [[nodiscard]] std::size_t first_moved_piece(std::uint64_t offset,
                                                std::uint64_t content_end) const;
    [[nodiscard]] std::uint64_t piece_start(std::size_t index) const;
    // Settles, then takes the pieces from `index` on out of the stream: the bytes of those
    // starting before `until` are returned, and the ones from there on are set aside. Nothing
    // changes when the bytes cannot be read.
    [[nodiscard]] Task<std::expected<std::vector<std::uint8_t>, state::CoreError>> take_back(
        state::OpenDisk& disk, std::size_t index, std::uint64_t until);
    [[nodiscard]] bool holds_set_aside() const { return !set_aside_.empty(); }
    [[nodiscard]] bool set_aside_all_taken() const {
        return set_aside_taken_ == set_aside_.size();
    }
    // The bytes of the next piece set aside and not taken yet, which the writer appends to the
    // bytes it has not pushed.
    [[nodiscard]] Task<std::expected<std::vector<std::uint8_t>, state::CoreError>> take_set_aside(
        const state::OpenDisk& disk);
    // When end() is where a set-aside piece starts, taken or not: that piece and the ones after
    // it go back into the stream as kept, and true; what the writer took of them is then the
    // whole of what it has not pushed, which it drops.
    [[nodiscard]] bool rejoin();
    void drop_set_aside();

  private:
    struct Piece {
        std::uint64_t length = 0;
        std::optional<storage::ChunkRef> ref;  // once sealed
    };
    // Pieces pushed as copies of the piece at `first`, which take its reference once it is sealed.
    struct Repeat {
        std::size_t first = 0;
        std::uint64_t count = 0;
    };
    struct FailedChunk {
        std::uint64_t length = 0;
        NewChunk chunk;
    };

    void take_sealed(const state::OpenDisk& disk, const boost::asio::any_io_executor& executor,
                     std::size_t index, std::shared_ptr<const storage::SealedChunk> sealed);
    void start_keeping(const state::OpenDisk& disk, const boost::asio::any_io_executor& executor,
                       std::uint64_t length, NewChunk chunk);
    void release(std::uint64_t length);
    void keep(std::span<const storage::ChunkRef> kept);
    void drop_from(std::size_t index);

    std::shared_ptr<StreamResults> results_;
    std::shared_ptr<WriteWindow> window_;
    std::shared_ptr<const crypto::LockedKey> key_;
    storage::ChunkerParams params_;
    std::vector<Piece> pieces_;
    std::vector<Repeat> repeats_;     // not sealed yet
    std::unordered_set<Hash> taken_;  // chunks met in this content
    std::vector<FailedChunk> failed_;
    std::vector<storage::ChunkRef> set_aside_;  // in order, the first starting at set_aside_start_
    std::uint64_t set_aside_start_ = 0;
    std::size_t set_aside_taken_ = 0;
    std::optional<state::CoreError> failure_;  // the first of the present try
    std::uint64_t end_ = 0;
    std::uint64_t in_flight_ = 0;
    std::size_t running_ = 0;  // tasks started and not taken in
    bool masked_ = true;
    bool pinned_ = false;
};

// Whether a content stream of the disk lives (content_stream.hpp).
[[nodiscard]] bool content_writes_open(const state::OpenDisk& disk);

}  // namespace velmora::engine
