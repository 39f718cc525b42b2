// The drain: chunks staged in the chunk cache uploaded in passes, their placements recorded,
// the disk marked offline when the storages cannot be reached.

#include "drain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <velmora/fs/activity.hpp>
#include <velmora/fs/fs_state.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/state/unplaced_chunks.hpp>

#include "memory_disk.hpp"
#include "scoped_log.hpp"
#include "state_writes.hpp"

namespace velmora::mount::drain_test {
namespace {

// The disk is declared before the file system because the constructor creates the one from the
// other.
class DrainTest : public ::testing::Test {
  protected:
    DrainTest() : fs_(fs::fs_state_new(disk_.create())) {}

    // Two files of several chunks each, staged and waiting.
    void stage_files() {
        testing::write_file(fs_, "/a.bin", testing::noise_text(3 << 20, 1));
        testing::write_file(fs_, "/b.bin", testing::noise_text(2 << 20, 2));
        ASSERT_GT(pending(), 2u);
    }

    // Takes the mutex itself, so the tests call it outside their own locked blocks.
    std::uint64_t pending() {
        std::lock_guard lock(fs_.mutex);
        return fs::pending_upload_count(fs_.state);
    }

    // True when the pass uploaded something, which lets a test loop until nothing more can go up.
    bool drain_once(std::uint64_t batch = kWorkerDrainBatch) {
        return drain(fs_, batch, stop_, rate_);
    }

    testing::ScopedLog log_;
    testing::CachedMemoryDisk disk_;
    SharedFs fs_;
    std::atomic<bool> stop_{false};
    // Starts at a value other than zero, so that reading 0 after an idle drain proves the drain
    // wrote it.
    std::atomic<std::uint64_t> rate_{99};
};

TEST_F(DrainTest, NothingPendingDrainsNothing) {
    EXPECT_FALSE(drain_once());
    EXPECT_EQ(rate_.load(), 0u);
    EXPECT_EQ(log_.text().find("drain"), std::string::npos);
}

TEST_F(DrainTest, APassUploadsTheBatchAndRecordsItsPlacements) {
    log_.switch_optional_lines(true);
    stage_files();
    const std::uint64_t staged = pending();
    // With a batch of two, a queue of 5 chunks would stand at 3 after this pass. The loop below
    // then empties it, ending on a call that finds nothing and sets the rate back to 0.
    EXPECT_TRUE(drain_once(2));
    EXPECT_EQ(pending(), staged - 2) << "a batch of two";
    EXPECT_GT(rate_.load(), 0u);
    while (drain_once()) {
    }
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(rate_.load(), 0u) << "the last call found nothing to do";
    {
        std::lock_guard lock(fs_.mutex);
        EXPECT_TRUE(fs_.state.disk.uploads_in_flight.empty());
        // One placement for each chunk that was staged: none was lost between passes and none is
        // still marked as in flight.
        EXPECT_EQ(fs_.state.disk.placement.size(), staged);
    }
    const std::string text = log_.text();
    EXPECT_NE(text.find("] drain: caricati=2 byte="), std::string::npos);
    EXPECT_NE(text.find(" in_coda=0\n"), std::string::npos);
    EXPECT_NE(text.find("] drain.rate: chunks=2 bytes="), std::string::npos);
}

TEST_F(DrainTest, UnreachableStoragesMarkTheDiskOfflineAndLaterDrainsWait) {
    stage_files();
    disk_.go_offline();
    const std::uint64_t staged = pending();
    EXPECT_FALSE(drain_once());
    EXPECT_EQ(pending(), staged);
    {
        std::lock_guard lock(fs_.mutex);
        EXPECT_TRUE(fs_.state.disk.offline);
        // Chunks left marked as in flight would not be free for a later pass; the pending count
        // stays as it was too.
        EXPECT_TRUE(fs_.state.disk.uploads_in_flight.empty()) << "the batch was released";
    }
    EXPECT_NE(log_.text().find("] drain: caricati=0 byte="), std::string::npos);
    EXPECT_NE(log_.text().find(" offline=si\n"), std::string::npos);

    // The storages answer again from here, yet the drain still uploads nothing: the offline flag
    // set by the failed pass is what holds it back.
    disk_.faulty->clear_faults();
    EXPECT_FALSE(drain_once()) << "an offline disk waits for the worker's retry";
    EXPECT_EQ(pending(), staged);
}

TEST_F(DrainTest, ChunksMissingFromTheCacheAreReportedAndStayPending) {
    stage_files();
    {
        std::lock_guard lock(fs_.mutex);
        // Removes just the cached bytes. The disk still lists the chunks as unplaced, so they go
        // on counting as pending with nothing to upload.
        for (const Hash& id : state::collect_unplaced_chunks(fs_.state.disk)) {
            state::cache_remove(*fs_.state.disk.chunk_cache, id);
        }
    }
    const std::uint64_t staged = pending();
    EXPECT_FALSE(drain_once());
    EXPECT_FALSE(drain_once());
    EXPECT_EQ(pending(), staged);
    const std::string text = log_.text();
    const std::string line = "ciphertext_non_in_cache=tutti";
    ASSERT_NE(text.find(line), std::string::npos);
    // Two drains met the same trouble; the first and last match being at one position shows a
    // single line was written.
    EXPECT_EQ(text.find(line), text.rfind(line)) << "the same text is written once a minute";
}

TEST_F(DrainTest, ADamagedStagedCopyIsLeftOutReportedAndKept) {
    stage_files();
    Hash damaged_id;
    std::vector<std::uint8_t> damaged;
    {
        std::lock_guard lock(fs_.mutex);
        const state::ChunkCache& cache = *fs_.state.disk.chunk_cache;
        damaged_id = state::collect_unplaced_chunks(fs_.state.disk).front();
        damaged = state::cache_read_and_touch(cache, damaged_id).value();
        // Flips one bit in the middle and puts the copy back under the same id, so the length is
        // unchanged and only the content no longer fits the chunk.
        damaged[damaged.size() / 2] ^= 1;
        ASSERT_TRUE(state::cache_put(cache, damaged_id, damaged));
    }
    const std::uint64_t staged = pending();
    // Ends although a chunk is still pending, because a pass that can upload nothing returns
    // false. Out of 5 staged chunks, 4 would be placed and the damaged one would remain.
    while (drain_once()) {
    }

    EXPECT_EQ(pending(), 1u);
    std::lock_guard lock(fs_.mutex);
    const state::OpenDisk& disk = fs_.state.disk;
    EXPECT_EQ(disk.placement.size(), staged - 1);
    EXPECT_FALSE(disk.placement.contains(damaged_id));
    // The damaged chunk has no placement, so its cached copy must not be queued for unstaging: it
    // is still read back byte for byte, and still listed as staged exactly once.
    EXPECT_EQ(std::ranges::count(disk.chunks_to_unstage, damaged_id), 0);
    EXPECT_EQ(state::cache_read_and_touch(*disk.chunk_cache, damaged_id), damaged);
    EXPECT_EQ(
        std::ranges::count(state::list_staged(*disk.chunk_cache), state::to_hex(damaged_id.bytes)),
        1);
    EXPECT_NE(
        log_.text().find("danneggiati=1 motivo=chunk non pubblicabile: copia locale danneggiata\n"),
        std::string::npos);
}

}  // namespace
}  // namespace velmora::mount::drain_test
