/*
 * Turns pushed file content into sealed chunks that are uploaded or staged in the chunk cache
 * while the writer goes on. One task seals a piece; if its chunk is new to the disk and the
 * stream, a second task keeps it. Tasks touch no member of the stream: they put what they made
 * into a shared results object under its mutex, and collect() moves it from there into the stream
 * and the disk. settle() repeats that until no task is running, which refs() and drop_from() count
 * on.
 */
#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <cassert>
#include <exception>
#include <mutex>
#include <utility>
#include <velmora/engine/content_stream.hpp>
#include <velmora/engine/file_reading.hpp>
#include <velmora/engine/upload_context.hpp>

#include "borrowed_chunk_holds.hpp"
#include "chunk_keeping.hpp"
#include "chunk_key_wipe.hpp"

namespace velmora::engine {

namespace {

// How one chunk was kept, or why it was not.
struct KeptChunk {
    std::uint64_t length = 0;
    NewChunk chunk;
    std::optional<state::PlacedChunk> placed;  // uploaded; none when staged in the chunk cache
    bool staging_failed = false;               // uploaded after its staging failed
    std::optional<state::CoreError> staged_after;  // staged after its upload failed thus
    std::optional<state::CoreError> failure;
};

struct SealedResult {
    std::size_t index = 0;
    std::shared_ptr<const storage::SealedChunk> sealed;
};

// What keeping one chunk needs, copied under the disk's lock.
struct KeepPlan {
    std::shared_ptr<const state::ChunkCache> cache;
    std::optional<state::ChunkCache> spare;  // made when an upload fails, without a cache
    std::shared_ptr<const UploadContext> target;
    bool stage_first = false;
    bool pinned = false;
};

}  // namespace

// What the tasks hand back, reached from their threads; it outlives a dropped stream.
//
// The disk counts the stream as open while the stream lives or one of its tasks has yet to hand
// back what it made: a task's frame lets go of these results a moment after its hand-back, so
// their own life would keep a settled stream counted after its writer let go of it.
struct StreamResults {
    explicit StreamResults(std::shared_ptr<std::atomic<std::uint32_t>> streams_of_disk)
        : streams(std::move(streams_of_disk)) {
        ++*streams;
    }
    // Tasks dropped before they ran never hand back: the stream stops counting with them.
    ~StreamResults() {
        // One push takes parts from 1 to 2, the task's hand-back returns it to 1, and the stream's
        // destructor takes it to 0, where part_ends() lowers the disk's count. Parts left over
        // here mean that nobody has lowered it yet.
        if (parts > 0) --*streams;
    }
    StreamResults(const StreamResults&) = delete;
    StreamResults& operator=(const StreamResults&) = delete;

    void part_starts() { ++parts; }
    // The stream itself, or one of its tasks, is done.
    void part_ends() {
        if (--parts == 0) --*streams;
    }

    std::shared_ptr<std::atomic<std::uint32_t>> streams;
    std::atomic<std::uint32_t> parts = 1;  // the stream and its tasks not handed back yet
    std::shared_ptr<WriteWindow> window;
    std::mutex mutex;
    std::vector<SealedResult> sealed;  // guarded by mutex
    std::vector<KeptChunk> kept;       // guarded by mutex
    std::exception_ptr escaped;        // guarded by mutex
};

namespace {

using Bytes = std::vector<std::uint8_t>;

// Delivers first and announces last, so a writer woken by the announcement finds the result in
// place. The part count drops in between: once the last task is announced, letting go of the
// stream uncounts it at once.
void hand_back(StreamResults& results, auto deliver) {
    {
        std::lock_guard lock(results.mutex);
        deliver();
    }
    results.part_ends();
    results.window->announce_task_end();
}

// Started on a strand of its own that never runs it inline, so the writer goes on at once: on
// the window's executor, else on the writer's.
void spawn(const boost::asio::any_io_executor& writer, std::shared_ptr<StreamResults> results,
           Task<void> task) {
    // Both counts rise before the launch, as the task may end on another thread before co_spawn
    // returns.
    results->window->note_task_start();
    results->part_starts();
    const boost::asio::any_io_executor& executor =
        results->window->task_executor() ? *results->window->task_executor() : writer;
    auto strand = boost::asio::make_strand(
        boost::asio::require(executor, boost::asio::execution::blocking.never));
    // A task that ends normally has handed back by itself. After an exception this handler does it
    // instead, and the first exception is kept for collect() to rethrow.
    boost::asio::co_spawn(strand, std::move(task), [results](std::exception_ptr failure) {
        if (!failure) return;
        hand_back(*results, [&] {
            if (!results->escaped) results->escaped = failure;
        });
    });
}

// Owns its piece and shares the key, so it can finish after the stream is gone. The index travels
// with the result because tasks may end in another order than they were pushed.
Task<void> seal_unit(std::shared_ptr<StreamResults> results, std::size_t index, Bytes piece,
                     std::shared_ptr<const crypto::LockedKey> key) {
    auto sealed = shared_sealed(storage::seal_chunk(key->view(), piece));
    piece = {};
    hand_back(*results, [&] { results->sealed.push_back({index, std::move(sealed)}); });
    co_return;
}

Task<storage::Result<state::PlacedChunk>> upload(const KeepPlan& plan, const NewChunk& chunk) {
    auto placed = co_await upload_new_chunk(plan.target, chunk);
    // A pinned chunk also gets a local copy; failing to write it is ignored, since the upload has
    // succeeded.
    if (placed && plan.pinned && plan.cache)
        (void)state::cache_put(*plan.cache, chunk.id, *chunk.sealed);
    co_return placed;
}

// Staging first, uploading when staging fails.
Task<void> stage_or_upload(const KeepPlan& plan, KeptChunk& kept) {
    const auto staged = co_await stage_chunk(plan.cache, kept.chunk, plan.pinned);
    if (staged) co_return;
    auto placed = co_await upload(plan, kept.chunk);
    if (!placed) {
        kept.failure = state::CoreError::from_storage(std::move(placed.error()));
        co_return;
    }
    kept.placed = std::move(*placed);
    kept.staging_failed = true;
}

// The cache a failed upload's chunk goes to: the plan's, else its spare one, made now.
std::shared_ptr<const state::ChunkCache> cache_after_failure(const KeepPlan& plan) {
    if (plan.cache || !plan.spare) return plan.cache;
    auto cache = state::open_chunk_cache(plan.spare->dir, plan.spare->budget);
    return cache ? std::make_shared<const state::ChunkCache>(std::move(*cache)) : nullptr;
}

// Uploading, staging instead when that fails, whatever the reason, and there is a cache.
Task<void> upload_or_stage(const KeepPlan& plan, KeptChunk& kept) {
    auto placed = co_await upload(plan, kept.chunk);
    if (placed) {
        kept.placed = std::move(*placed);
        co_return;
    }
    state::CoreError failure = state::CoreError::from_storage(std::move(placed.error()));
    const std::shared_ptr<const state::ChunkCache> cache = cache_after_failure(plan);
    if (!cache) {
        kept.failure = std::move(failure);
        co_return;
    }
    auto staged = co_await stage_chunk(cache, kept.chunk, plan.pinned);
    if (!staged) {
        // Both ways failed and one error is reported: the staging error if the upload failed for
        // being offline, otherwise the upload's own.
        kept.failure = is_offline(failure) ? std::move(staged.error()) : std::move(failure);
        co_return;
    }
    kept.staged_after = std::move(failure);
}

Task<void> keep_unit(std::shared_ptr<StreamResults> results, KeepPlan plan, KeptChunk kept) {
    if (plan.stage_first) {
        co_await stage_or_upload(plan, kept);
    } else {
        co_await upload_or_stage(plan, kept);
    }
    hand_back(*results, [&] { results->kept.push_back(std::move(kept)); });
}

// Staging first takes a chunk cache, and a disk that is offline or set to stage through it. The
// spare is passed on only where there is no cache, so a plan never holds both.
KeepPlan keep_plan(const state::OpenDisk& disk, bool pinned) {
    return {.cache = disk.chunk_cache,
            .spare = disk.chunk_cache ? std::nullopt : disk.spare_chunk_cache,
            .target = std::make_shared<const UploadContext>(clone_upload_context(disk)),
            .stage_first = disk.chunk_cache && (disk.offline || disk.stage_through_cache),
            .pinned = pinned};
}

// Called from collect(), not from a task, because it changes the disk. A chunk that was only
// staged has no placement to record; one uploaded after its staging failed joins the queue that a
// stored commit later works through.
void record_kept(state::OpenDisk& disk, KeptChunk& kept, bool pinned) {
    if (kept.staged_after) {
        (void)cache_for_failed_uploads(disk);
        note_kept_after_failure(disk, *kept.staged_after);
    }
    if (!kept.placed) return;
    if (kept.staging_failed) disk.chunks_to_unstage.push_back(kept.chunk.id);
    record_uploads(disk, {std::move(*kept.placed)}, pinned);
}

}  // namespace

// The list of kept chunks is the constructor's own copy, so its keys are wiped once the pieces
// hold theirs.
ContentStream::ContentStream(const state::OpenDisk& disk, std::string_view path,
                             std::shared_ptr<WriteWindow> window,
                             std::vector<storage::ChunkRef> kept)
    : results_(std::make_shared<StreamResults>(disk.content_streams)),
      window_(std::move(window)),
      key_(disk.root_key),
      params_(state::chunker_params(disk)),
      masked_(disk.chunk_keys_masked),
      pinned_(predecessor_pinned(disk, path)) {
    results_->window = window_;
    keep(kept);
    wipe_chunk_keys(kept);
}

// Doesn't wait for running tasks, which own what they use. The window gets back all the stream
// still holds, failed chunks included, or that room would stay taken.
ContentStream::~ContentStream() {
    results_->part_ends();
    window_->release(in_flight_);
    for (Piece& piece : pieces_) {
        if (piece.ref) state::wipe(piece.ref->key);
    }
    wipe_chunk_keys(set_aside_);
}

// Entering the ids in taken_ makes a later piece that seals to one of these chunks count as a
// repeat, with no new upload.
void ContentStream::keep(std::span<const storage::ChunkRef> kept) {
    for (const storage::ChunkRef& ref : kept) {
        end_ += ref.plain_len;
        taken_.insert(ref.id);
        pieces_.push_back({ref.plain_len, ref});
    }
}

// The slot is added without a ref before its task starts, which fixes the order of pieces however
// the tasks finish.
Task<void> ContentStream::push(std::vector<std::uint8_t> piece) {
    const auto executor = co_await boost::asio::this_coro::executor;
    const std::uint64_t length = piece.size();
    pieces_.push_back({length, std::nullopt});
    end_ += length;
    in_flight_ += length;
    window_->hold(length);
    ++running_;
    spawn(executor, results_, seal_unit(results_, pieces_.size() - 1, std::move(piece), key_));
}

// Seals a run of equal pieces once. With 10 pieces present and a count of 4, push() fills slot 10,
// the resize adds slots 11 to 13, and repeats_ gets {11, 3} so that take_sealed() can copy the ref
// into them. The window is charged for one piece, while end_ grows by four.
Task<void> ContentStream::push_repeated(std::vector<std::uint8_t> piece, std::uint64_t count) {
    if (count == 0) co_return;
    const std::size_t first = pieces_.size();
    const std::uint64_t length = piece.size();
    co_await push(std::move(piece));
    pieces_.resize(first + count, Piece{length, std::nullopt});
    end_ += length * (count - 1);
    if (count > 1) repeats_.push_back({first + 1, count - 1});
}

// Takes over what has been handed back so far, without waiting for more. Swapping the lists out
// keeps the mutex free while the disk is updated and new tasks start. An escaped exception is
// never cleared, so each later call throws it again.
Task<void> ContentStream::collect(state::OpenDisk& disk) {
    const auto executor = co_await boost::asio::this_coro::executor;
    std::vector<SealedResult> sealed;
    std::vector<KeptChunk> kept;
    {
        std::lock_guard lock(results_->mutex);
        if (results_->escaped) std::rethrow_exception(results_->escaped);
        sealed.swap(results_->sealed);
        kept.swap(results_->kept);
    }
    for (SealedResult& result : sealed) {
        --running_;
        take_sealed(disk, executor, result.index, std::move(result.sealed));
    }
    for (KeptChunk& chunk : kept) {
        --running_;
        if (chunk.failure) {
            note_upload_failure(disk, *chunk.failure);
            // The first failure stands. The sealed chunk stays in memory for the next settle() to
            // retry, so its length is not released.
            failure_ = failure_ ? failure_ : chunk.failure;
            failed_.push_back({chunk.length, std::move(chunk.chunk)});
            continue;
        }
        record_kept(disk, chunk, pinned_);
        release(chunk.length);
    }
}

void ContentStream::take_sealed(const state::OpenDisk& disk,
                                const boost::asio::any_io_executor& executor, std::size_t index,
                                std::shared_ptr<const storage::SealedChunk> sealed) {
    Piece& piece = pieces_[index];
    piece.ref = storage::make_chunk_ref(piece.length, *sealed, key_->view(), masked_);
    if (const auto repeat = std::ranges::find(repeats_, index + 1, &Repeat::first);
        repeat != repeats_.end()) {
        for (std::uint64_t i = 0; i < repeat->count; ++i)
            pieces_[repeat->first + i].ref = piece.ref;
        repeats_.erase(repeat);
    }
    // Of two pieces that seal to the same new id, the first is inserted and goes on to be kept;
    // the second fails the insert and, like a chunk the disk has already placed, is only held. Its
    // room in the window is freed at once.
    if (disk.placement.contains(sealed->id) || !taken_.insert(sealed->id).second) {
        hold_borrowed_chunk(disk, *sealed);
        release(piece.length);
        return;
    }
    // The aliasing pointer to the ciphertext keeps the whole sealed object alive for as long as
    // the chunk is in use.
    const Hash id = sealed->id;
    start_keeping(disk, executor, piece.length, NewChunk{id, {sealed, &sealed->ciphertext}});
}

void ContentStream::start_keeping(const state::OpenDisk& disk,
                                  const boost::asio::any_io_executor& executor,
                                  std::uint64_t length, NewChunk chunk) {
    KeptChunk unit;
    unit.length = length;
    unit.chunk = std::move(chunk);
    ++running_;
    spawn(executor, results_, keep_unit(results_, keep_plan(disk, pinned_), std::move(unit)));
}

void ContentStream::release(std::uint64_t length) {
    in_flight_ -= length;
    window_->release(length);
}

// Retries the chunks that failed earlier, then waits for every task even if one fails. What fails
// again goes back into failed_, so another call tries just those.
Task<std::expected<void, state::CoreError>> ContentStream::settle(state::OpenDisk& disk) {
    const auto executor = co_await boost::asio::this_coro::executor;
    failure_.reset();
    for (FailedChunk& failed : std::exchange(failed_, {})) {
        start_keeping(disk, executor, failed.length, std::move(failed.chunk));
    }
    for (;;) {
        // Read before collecting, so that a task ending between collect() and the wait already
        // counts as past it. Read afterwards, the last task's end could be missed and the writer
        // would wait on.
        const std::uint64_t seen = window_->ended();
        co_await collect(disk);
        if (running_ == 0) break;
        co_await window_->wait_past(seen);
    }
    if (failure_) co_return std::unexpected(*failure_);
    co_return std::expected<void, state::CoreError>{};
}

// Dereferences every ref, so each piece must have been sealed and collected before.
std::vector<storage::ChunkRef> ContentStream::refs() const {
    std::vector<storage::ChunkRef> refs;
    refs.reserve(pieces_.size());
    for (const Piece& piece : pieces_) refs.push_back(*piece.ref);
    return refs;
}

// With pieces of 100, an avg_size of 100 and a content_end of 300, offset 200 gives piece 1: a
// piece ending right at the offset counts as moved. With offset 900 and content_end 250 it gives
// piece 2, as 200 + 100 passes 250. When neither test is met, the piece count is returned.
std::size_t ContentStream::first_moved_piece(std::uint64_t offset,
                                             std::uint64_t content_end) const {
    std::uint64_t start = 0;
    for (std::size_t index = 0; index < pieces_.size(); ++index) {
        const std::uint64_t end = start + pieces_[index].length;
        if (end >= offset || start + params_.avg_size > content_end) return index;
        start = end;
    }
    return pieces_.size();
}

std::uint64_t ContentStream::piece_start(std::size_t index) const {
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start += pieces_[i].length;
    return start;
}

// Tasks name their piece by index, so a late result would land in a slot that is gone or reused.
// The ids stay in taken_: with failed_ empty those chunks have been kept, and need no second
// upload.
void ContentStream::drop_from(std::size_t index) {
    assert(running_ == 0 && failed_.empty());
    for (std::size_t i = index; i < pieces_.size(); ++i) {
        end_ -= pieces_[i].length;
        if (pieces_[i].ref) state::wipe(pieces_[i].ref->key);
    }
    pieces_.resize(index);
}

// Reads back whole pieces from `index` until `until` is covered or the pieces end, and sets the
// rest aside. With pieces of 100, index 1 and until 250, it returns the 200 bytes of pieces 1 and
// 2, sets aside piece 3 onwards with a start of 300, and leaves the stream ending at 100. If
// settling or reading fails, no piece is dropped.
Task<std::expected<std::vector<std::uint8_t>, state::CoreError>> ContentStream::take_back(
    state::OpenDisk& disk, std::size_t index, std::uint64_t until) {
    assert(set_aside_.empty());
    if (auto settled = co_await settle(disk); !settled) co_return std::unexpected(settled.error());
    const std::uint64_t start = piece_start(index);
    std::size_t rest = index;
    state::FileNode changed;
    for (std::uint64_t at = start; rest < pieces_.size() && at < until; ++rest) {
        changed.chunks.push_back(*pieces_[rest].ref);
        at += pieces_[rest].length;
        changed.size = at - start;
    }
    auto bytes = co_await read_file_range(disk, changed, 0, changed.size);
    wipe_chunk_keys(changed.chunks);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    set_aside_start_ = start + changed.size;
    set_aside_taken_ = 0;
    for (std::size_t i = rest; i < pieces_.size(); ++i) set_aside_.push_back(*pieces_[i].ref);
    drop_from(index);
    co_return std::move(*bytes);
}

// The taken count moves on only after a successful read, so a failed call can be repeated for the
// same piece.
Task<std::expected<std::vector<std::uint8_t>, state::CoreError>> ContentStream::take_set_aside(
    const state::OpenDisk& disk) {
    assert(!set_aside_all_taken());
    state::FileNode piece{.chunks = {set_aside_[set_aside_taken_]}};
    piece.size = piece.chunks.front().plain_len;
    auto bytes = co_await read_file_range(disk, piece, 0, piece.size);
    wipe_chunk_keys(piece.chunks);
    if (bytes) ++set_aside_taken_;
    co_return bytes;
}

// Looks for a set-aside piece that starts where the stream now ends, and takes it and all after it
// over without reading them. With a start of 300, pieces of 100 and one taken, 300 and 400 are
// tried; an end_ of 400 keeps the second piece onwards.
bool ContentStream::rejoin() {
    std::uint64_t start = set_aside_start_;
    for (std::size_t i = 0; i <= set_aside_taken_ && i < set_aside_.size(); ++i) {
        if (start == end_) {
            keep(std::span(set_aside_).subspan(i));
            drop_set_aside();
            return true;
        }
        start += set_aside_[i].plain_len;
    }
    return false;
}

void ContentStream::drop_set_aside() {
    wipe_chunk_keys(set_aside_);
    set_aside_.clear();
    set_aside_taken_ = 0;
}

// Stays true after a stream is gone until its last task has handed back or been dropped.
bool content_writes_open(const state::OpenDisk& disk) {
    return disk.content_streams->load() > 0;
}

}  // namespace velmora::engine
