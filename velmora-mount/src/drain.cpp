/*
 * Uploads one batch of pending chunks from the local cache and records where they were placed.
 * drain takes the batch and everything it needs from the shared state under the fs lock, then
 * reads and checks the sealed copies without it. The upload pass runs on the mount runtime and
 * hands its placement groups to DrainProgress, which records them and updates the rate. Once the
 * pass has returned, drain records leftover groups, then the failure marks, and releases the batch
 * last, so a chunk is not offered again before its placement is known.
 */
#include "drain.hpp"

#include <fmt/format.h>

#include <cassert>
#include <chrono>
#include <velmora/engine/staged_copy_check.hpp>
#include <velmora/fs/disk_services.hpp>
#include <velmora/fs/drain_upload_pass.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/mount/mount_trace.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/core_error.hpp>

namespace velmora::mount {
namespace {

using Clock = std::chrono::steady_clock;
using u128 = unsigned __int128;

constexpr std::uint64_t kPlacementGroup = 8;
constexpr std::chrono::milliseconds kMeanwhileEvery{100};

// Copies absent from the cache are in neither member, so their number is the batch size minus
// both.
struct CachedBatch {
    std::vector<engine::PendingUpload> items;  // the copies that open, in batch order
    std::uint64_t damaged = 0;                 // copies that do not open, left in the cache
};

// A damaged copy is left out: uploaded, it would stand for the chunk and its staged copy would
// then be released as placed.
CachedBatch read_cached_batch(const state::ChunkCache& cache, const std::vector<Hash>& batch,
                              const engine::StagedCopyCheck& check) {
    CachedBatch read;
    for (const Hash& id : batch) {
        auto sealed = state::cache_read_and_touch(cache, id);
        if (!sealed) continue;
        if (check.opens(id, *sealed)) {
            read.items.push_back({id, std::move(*sealed)});
        } else {
            ++read.damaged;
        }
    }
    return read;
}

void trace_damaged_copies(std::uint64_t batch_size, std::uint64_t damaged) {
    if (damaged == 0) return;
    trace_line_dedup(
        "drain.fermo",
        fmt::format("in_coda={} danneggiati={} motivo={}", batch_size, damaged,
                    state::CoreError(state::CoreError::Kind::StagedCopyDamaged).message()));
}

// Rounded up to 1 because callers divide by it, and a first group can finish within the same
// millisecond.
std::uint64_t elapsed_millis_at_least_one(Clock::time_point since) {
    const std::uint64_t millis = trace_millis(Clock::now() - since);
    return millis == 0 ? 1 : millis;
}

// The pass's progress, fed by its placement groups on the mount runtime. A group is recorded
// under the fs lock when the lock is free; when it is held (by an operation that may itself be
// waiting for the mount runtime) the group waits for the next one or for the end of the pass,
// so that a runtime thread never blocks on the fs lock.
class DrainProgress {
  public:
    // count_read must not be zero, since on_group divides by it; drain returns earlier when no
    // copy could be read.
    DrainProgress(SharedFs& fs, std::atomic<std::uint64_t>& rate, std::uint64_t count_read,
                  std::uint64_t total_bytes)
        : fs_(fs), rate_(rate), count_read_(count_read), total_bytes_(total_bytes) {}

    void on_group(std::vector<state::PlacedChunk> group) {
        progress_ = true;
        uploaded_ += group.size();
        // Estimates the bytes sent from the average chunk size, in 128 bits so the products cannot
        // overflow. With 16 of 64 chunks placed, 64,000,000 bytes in all and 2000 ms gone, that is
        // 16,000,000 bytes and a rate of 8,000,000 per second.
        const u128 per_chunk = u128{uploaded_} * total_bytes_ / count_read_;
        rate_.store(
            static_cast<std::uint64_t>(per_chunk * 1000 / elapsed_millis_at_least_one(started_)));
        std::move(group.begin(), group.end(), std::back_inserter(waiting_));
        std::unique_lock lock(fs_.mutex, std::try_to_lock);
        if (lock.owns_lock()) record_waiting();
    }

    // After the pass, off the mount runtime: whatever still waits is recorded now.
    void finish() {
        if (waiting_.empty()) return;
        std::lock_guard lock(fs_.mutex);
        record_waiting();
    }

    [[nodiscard]] bool progress() const { return progress_; }
    [[nodiscard]] std::uint64_t uploaded() const { return uploaded_; }
    [[nodiscard]] Clock::time_point started() const { return started_; }

  private:
    // The caller holds the fs lock. The vector is cleared after the move because later groups are
    // appended to it again.
    void record_waiting() {
        fs::apply_upload_results(fs_.state, std::move(waiting_));
        waiting_.clear();
    }

    SharedFs& fs_;
    std::atomic<std::uint64_t>& rate_;
    const std::uint64_t count_read_;
    const std::uint64_t total_bytes_;
    const Clock::time_point started_ = Clock::now();
    // No lock guards this or the two fields below: on_group must not overlap itself, and drain
    // reads them only after the pass has returned.
    std::vector<state::PlacedChunk> waiting_;
    std::uint64_t uploaded_ = 0;
    bool progress_ = false;
};

void trace_pass(const fs::DrainOutcome& outcome, const DrainProgress& progress,
                std::uint64_t count_read, std::uint64_t total_bytes) {
    const bool progressed = progress.progress();
    // A pass with no progress, failure or special condition leaves no trace.
    if (outcome.failed == 0 && !outcome.saw_auth_revoked && !outcome.saw_session_expired &&
        !outcome.saw_offline && !progressed) {
        return;
    }
    const std::uint64_t uploaded = progress.uploaded();
    std::string text = fmt::format("caricati={} byte={} in_coda={}", uploaded, total_bytes,
                                   count_read > uploaded ? count_read - uploaded : 0);
    if (outcome.saw_offline) text += " offline=si";
    if (outcome.saw_auth_revoked) text += " autorizzazione=revocata";
    if (outcome.saw_session_expired) text += " sessione=scaduta";
    if (outcome.last_error && outcome.failed > 0) {
        text += fmt::format(" falliti={} motivo={}", outcome.failed, *outcome.last_error);
    }
    if (progressed) {
        trace_line_always("drain", text);
    } else {
        trace_line_dedup("drain", text);
    }
    if (!progressed) return;
    const std::uint64_t ms = elapsed_millis_at_least_one(progress.started());
    trace("drain.rate", "chunks={} bytes={} ms={} chunk_s={} MB_s={} peak={}", uploaded,
          total_bytes, ms, static_cast<std::uint64_t>(u128{uploaded} * 1000 / ms),
          static_cast<std::uint64_t>(u128{total_bytes} * 1000 / ms / 1048576),
          outcome.peak_in_flight);
}

}  // namespace

bool drain(SharedFs& shared, std::uint64_t batch_size, const std::atomic<bool>& stop,
           std::atomic<std::uint64_t>& upload_rate, const std::function<void()>& meanwhile) {
    std::unique_lock lock(shared.mutex);
    fs::FsState& state = shared.state;
    if (state.disk.offline || fs::auth_revoked(state)) {
        upload_rate.store(0);
        return false;
    }
    const std::vector<Hash> batch = fs::pending_upload_batch(state, batch_size);
    if (batch.empty()) {
        upload_rate.store(0);
        return false;
    }
    // Shared ownership keeps the cache alive for the reads below, which happen after the fs lock
    // is released.
    const std::shared_ptr<const state::ChunkCache> cache = state.disk.chunk_cache;
    const engine::UploadContext context = fs::upload_context(state);
    const engine::StagedCopyCheck check = fs::staged_copy_check(state, batch);
    lock.unlock();
    assert(cache);  // a disk without a chunk cache has no pending batch

    CachedBatch read = read_cached_batch(*cache, batch, check);
    trace_damaged_copies(batch.size(), read.damaged);
    std::vector<engine::PendingUpload>& items = read.items;
    if (items.empty()) {
        lock.lock();
        // The chunks were marked in flight when taken; without this release no later drain would
        // pick them up.
        fs::record_uploaded_chunks(state, batch);
        lock.unlock();
        upload_rate.store(0);
        // Damaged copies were already reported above, and with any of them the claim that all are
        // missing would be false.
        if (read.damaged == 0) {
            trace_line_dedup("drain.fermo",
                             fmt::format("in_coda={} ciphertext_non_in_cache=tutti", batch.size()));
        }
        return false;
    }
    // With 64 taken, 60 readable and 1 damaged, 61 is below 64 and 3 are reported as missing.
    if (items.size() + read.damaged < batch.size()) {
        trace_line_dedup("drain.fermo",
                         fmt::format("in_coda={} ciphertext_non_in_cache={}", batch.size(),
                                     batch.size() - items.size() - read.damaged));
    }
    const std::uint64_t count_read = items.size();
    // Summed now because the items are moved into the pass below.
    std::uint64_t total_bytes = 0;
    for (const auto& item : items) total_bytes += item.sealed.size();

    DrainProgress progress(shared, upload_rate, count_read, total_bytes);
    Task<fs::DrainOutcome> pass = fs::drain_upload_pass(
        std::move(items), context, stop,
        [&progress](std::vector<state::PlacedChunk> group) { progress.on_group(std::move(group)); },
        kPlacementGroup);
    // The fs lock must be free here, or each group's try_lock would fail and all placements would
    // wait for finish.
    const fs::DrainOutcome outcome =
        run_on_mount_runtime(std::move(pass), kMeanwhileEvery, meanwhile);
    progress.finish();

    // After some progress the disk stays online, so the next drain tries again instead of stopping
    // at the offline check.
    if (outcome.saw_offline && !progress.progress()) {
        lock.lock();
        fs::mark_offline(state);
        lock.unlock();
    }
    if (outcome.saw_auth_revoked) {
        lock.lock();
        fs::mark_auth_revoked(state);
        lock.unlock();
    }
    trace_pass(outcome, progress, count_read, total_bytes);

    lock.lock();
    // The whole batch is released, including missing and damaged copies, since all of it was
    // taken.
    fs::record_uploaded_chunks(state, batch);
    // A failed upload takes precedence over an unreachable storage, which counts only without
    // progress; otherwise the earlier upload_failure stays.
    if (outcome.failed > 0) {
        state.disk.upload_failure = outcome.last_failure;
    } else if (outcome.unreachable && !progress.progress()) {
        state.disk.upload_failure = outcome.unreachable;
    }
    return progress.progress();
}

}  // namespace velmora::mount
