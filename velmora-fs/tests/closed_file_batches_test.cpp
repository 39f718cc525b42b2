/*
 * Exercises the storing of closed files in batches, and what becomes of a file when the tree, its
 * handles or the back end change while its batch is under way. The fixture closes files into the
 * queue and then plays the stager itself: it takes the queue, seals, plans, uploads and records. A
 * callback placed between planning and uploading lets a test rename, reopen or remove a file at
 * the moment the batch works without the lock. A table of cases at the end covers the reasons for
 * which close_can_batch turns a file down.
 */
#include <gtest/gtest.h>

#include <functional>
#include <velmora/engine/file_reading.hpp>
#include <velmora/fs/closed_file_batches.hpp>
#include <velmora/fs/file_flush.hpp>
#include <velmora/fs/open_handles.hpp>
#include <velmora/fs/path_lookup.hpp>
#include <velmora/fs/tree_operations.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/plain_chunk_cache.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "fs_fixtures.hpp"
#include "mounted_disk.hpp"

namespace velmora::fs::closed_file_batches_test {
namespace {

using testing::MountedDisk;

class ClosedFileBatches : public ::testing::Test {
  protected:
    // A file written and closed into the queue.
    void close_queued(const std::string& path, std::string_view text) {
        // A failed ASSERT here returns only from this helper: the failure is recorded, but the
        // calling test runs on.
        const std::uint64_t id = *mounted_.create(path);
        ASSERT_TRUE(mounted_.write(id, 0, text));
        // Checked before the close, so that a file the queue would turn down fails here, at its
        // cause, and not later as a batch with a file too few.
        ASSERT_TRUE(can_batch(id));
        ASSERT_TRUE(mounted_.with_state([&](FsState& fs) { return fs_close_to_batch(fs, id); }));
    }

    // Asked under the lock, because the answer depends on the handle and on the state around it,
    // such as how full the queue is.
    bool can_batch(std::uint64_t id) {
        return mounted_.with_state([&](FsState& fs) { return close_can_batch(fs, id); });
    }

    // The stager's steps, each under the lock or without it as the stager takes them, with
    // `meanwhile` run once the uploads are planned; nullopt when nothing was taken.
    std::optional<FsResult<void>> stage_batch(const std::function<void()>& meanwhile = [] {}) {
        // Taking uses up the queue whether or not the batch succeeds later: after a failed batch
        // the next call finds nothing to take, although the file still waits in unstaged_files.
        auto batch = mounted_.with_state([](FsState& fs) { return take_closed_files(fs); });
        if (!batch) return std::nullopt;
        mounted_.run(batch->content.seal());
        // Planning compares the sealed content with what the disk already holds, hence the lock. A
        // chunk held at this moment is left out of the upload, so the plan can grow stale before
        // the recording.
        mounted_.with_state([&](FsState& fs) { batch->content.plan_uploads(fs.disk); });
        meanwhile();
        // No outcome is checked here. A refused upload comes out in the result of
        // record_closed_files, which is what the tests look at.
        mounted_.run(batch->content.upload());
        return mounted_.with_state([&](FsState& fs) { return record_closed_files(fs, *batch); });
    }

    // Reads what the disk itself stores, past handles and waiting content. The plain cache is
    // replaced first, so the bytes have to come from the stored chunks and not from plaintext an
    // earlier read left behind. An error comes back as text starting with "!", so a comparison
    // that fails also prints the reason.
    std::string stored_text(const std::string& path) {
        return mounted_.with_state([&](FsState& fs) {
            fs.disk.plain_cache = std::make_shared<state::PlainChunkCache>();
            const auto bytes = mounted_.run(engine::read_file_content(fs.disk, path));
            return bytes ? std::string(bytes->begin(), bytes->end())
                         : "!" + bytes.error().message();
        });
    }

    // A path without a node gives nullopt, which is neither true nor false, so a check of the flag
    // also fails when the file is missing.
    std::optional<bool> stored_complete(const std::string& path) {
        return mounted_.with_state([&](FsState& fs) -> std::optional<bool> {
            const auto node = fs.disk.fat.resolve_path_node(path);
            if (!node) return std::nullopt;
            return (*node)->completo;
        });
    }

    // Counts contents not staged yet: those still queued as well as those whose batch has failed.
    std::size_t waiting_count() {
        return mounted_.with_state([](FsState& fs) { return fs.unstaged_files.size(); });
    }

    void refuse_uploads() { testing::refuse_uploads(*faulty_); }

    // Must stay above mounted_: members are initialized in the order of declaration, and the disk
    // of mounted_ is built on this back end.
    std::shared_ptr<storage::FaultyBackend> faulty_ =
        std::make_shared<storage::FaultyBackend>(std::make_shared<storage::MemoryBackend>("m"));
    MountedDisk mounted_{fs_state_new(testing::new_disk({faulty_}))};
};

TEST_F(ClosedFileBatches, ABatchStoresEveryQueuedFileCompleteAndStopsItsWaiting) {
    close_queued("/a.txt", "alpha");
    close_queued("/b.txt", "beta");
    // The close left the staging to the batch; the files read back from their waiting content.
    EXPECT_EQ(stored_text("/a.txt"), "");
    // Opened in the middle of the wait: the reader sees the queued text, and closing it again must
    // leave the file to the batch that follows.
    const std::uint64_t reader = *mounted_.open("/b.txt");
    EXPECT_EQ(mounted_.read_text(reader), "beta");
    ASSERT_TRUE(mounted_.close(reader));

    // The expected value is an optional holding a success. An empty optional would mean that no
    // batch was taken at all.
    EXPECT_EQ(stage_batch(), FsResult<void>{});
    EXPECT_EQ(stored_text("/a.txt"), "alpha");
    EXPECT_EQ(stored_text("/b.txt"), "beta");
    EXPECT_EQ(stored_complete("/a.txt"), true);
    EXPECT_EQ(waiting_count(), 0u);
    EXPECT_EQ(stage_batch(), std::nullopt);
}

// The lookup spells the name differently from the close and still has to find the waiting content.
// The text "12345" gives the size 5 before any batch has run.
TEST_F(ClosedFileBatches, AQueuedFileShowsTheSizeItWaitsWithUnderAnySpelling) {
    close_queued("/Report.TXT", "12345");
    const auto entry =
        mounted_.with_state([](FsState& fs) { return fs_lookup_path(fs, "/report.txt"); });
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->size, 5u);
}

// The rename falls between planning and recording, so the recording has to follow the file to its
// present name instead of trusting the path it was closed under.
TEST_F(ClosedFileBatches, AFileRenamedWhileItsBatchRunsIsStoredUnderItsNewName) {
    close_queued("/old.txt", "moved");
    EXPECT_EQ(stage_batch([&] {
                  ASSERT_TRUE(mounted_.with_state(
                      [](FsState& fs) { return fs_rename(fs, "/old.txt", "/new.txt", false); }));
              }),
              FsResult<void>{});
    EXPECT_EQ(stored_text("/new.txt"), "moved");
    EXPECT_EQ(waiting_count(), 0u);
}

// The text "first" is five bytes long, so the write at 5 appends to it and the handle holds "first
// second". What the batch sealed is out of date by then, and the recording has to pass the file
// over while still reporting success.
TEST_F(ClosedFileBatches, AFileReopenedAndChangedWhileItsBatchRunsIsLeftToItsHandle) {
    close_queued("/f.txt", "first");
    std::uint64_t reopened = 0;
    EXPECT_EQ(stage_batch([&] {
                  reopened = *mounted_.open("/f.txt");
                  ASSERT_TRUE(mounted_.write(reopened, 5, " second"));
              }),
              FsResult<void>{});
    // The older text must not reach the node. The new text gets there with the handle's own close
    // just below.
    EXPECT_EQ(stored_text("/f.txt"), "");
    ASSERT_TRUE(mounted_.close(reopened));
    EXPECT_EQ(stored_text("/f.txt"), "first second");
    EXPECT_EQ(stored_complete("/f.txt"), true);
}

// Recording must not bring back an entry that was removed in the meantime, and the removal must
// leave no waiting content that a later save could store.
TEST_F(ClosedFileBatches, AFileRemovedWhileItsBatchRunsStaysRemoved) {
    close_queued("/gone.txt", "bye");
    EXPECT_EQ(stage_batch([&] {
                  ASSERT_TRUE(
                      mounted_.with_state([](FsState& fs) { return fs_remove(fs, "/gone.txt"); }));
              }),
              FsResult<void>{});
    mounted_.with_state([](FsState& fs) {
        EXPECT_FALSE(fs.disk.fat.fat_entry_kind("/gone.txt"));
        EXPECT_TRUE(fs.unstaged_files.empty());
    });
}

TEST_F(ClosedFileBatches, AFailedBatchLeavesItsFilesToTheNextFlushOrSave) {
    close_queued("/keep.txt", "kept");
    refuse_uploads();
    const auto failed = stage_batch();
    // Two layers are checked: the optional says that a batch was taken, the result inside it says
    // that the batch failed.
    ASSERT_TRUE(failed);
    ASSERT_FALSE(*failed);
    EXPECT_EQ(fs_error_text(failed->error()), "core: storage: backend: pieno");
    EXPECT_EQ(waiting_count(), 1u);
    // The file still waits but is no longer queued, so another batch does not retry it. The save
    // below does.
    EXPECT_EQ(stage_batch(), std::nullopt);

    faulty_->clear_faults();
    EXPECT_TRUE(mounted_.save());
    EXPECT_EQ(stored_text("/keep.txt"), "kept");
    EXPECT_EQ(stored_complete("/keep.txt"), true);
    EXPECT_EQ(waiting_count(), 0u);
}

// With nowhere to keep refused content, a close after the refusal waits for its upload again,
// so its program hears of it.
TEST_F(ClosedFileBatches, AfterARefusalADiskWithoutCacheNoLongerBatchesItsCloses) {
    close_queued("/first.txt", "uno");
    refuse_uploads();
    ASSERT_FALSE(*stage_batch());
    // The refusal outlives the batch on the disk itself, where the next close can find it.
    EXPECT_TRUE(
        mounted_.with_state([](FsState& fs) { return fs.disk.upload_failure.has_value(); }));
    const std::uint64_t next = *mounted_.create("/next.txt");
    ASSERT_TRUE(mounted_.write(next, 0, "due"));
    // The file is as small, freshly written and unshared as the one close_queued got accepted
    // above. What has changed is the refusal in between.
    EXPECT_FALSE(can_batch(next));
}

// A disk with a spare chunk cache keeps a refused batch there: every file is recorded, none
// waits in memory, and the disk carries the refusal.
TEST_F(ClosedFileBatches, ARefusedBatchIsStagedInTheSpareChunkCache) {
    storage::testing::TempFolder folder;
    mounted_.with_state([&](FsState& fs) {
        // Only the spare cache is set here; the staged chunks are looked for in chunk_cache at the
        // end.
        fs.disk.spare_chunk_cache = state::ChunkCache{folder.path() / "spare", 1 << 30};
    });
    close_queued("/a.txt", "alpha");
    close_queued("/b.txt", "beta");
    refuse_uploads();
    const auto staged = stage_batch();
    ASSERT_TRUE(staged);
    // With a cache to fall back on, the batch itself succeeds although the back end refused. The
    // refusal is told through upload_failure instead.
    EXPECT_TRUE(*staged);
    EXPECT_EQ(waiting_count(), 0u);
    EXPECT_EQ(stored_text("/a.txt"), "alpha");
    EXPECT_EQ(stored_text("/b.txt"), "beta");
    EXPECT_EQ(stored_complete("/b.txt"), true);
    mounted_.with_state([](FsState& fs) {
        EXPECT_EQ(fs.disk.upload_failure, storage::StorageError::backend("pieno"));
        ASSERT_TRUE(fs.disk.chunk_cache);
        // Two short files with different texts make one chunk each, hence two staged entries.
        EXPECT_EQ(state::list_staged(*fs.disk.chunk_cache).size(), 2u);
    });
}

TEST_F(ClosedFileBatches, AnotherFilesFlushLeavesQueuedFilesToTheirBatch) {
    close_queued("/queued.txt", "later");
    const std::uint64_t other = *mounted_.create("/other.txt");
    // One file is queued, and still there is no work for this flush: the queue belongs to the
    // batch, and the handle asked about has written nothing yet.
    EXPECT_FALSE(mounted_.with_state([&](FsState& fs) { return flush_has_work(fs, other); }));
    ASSERT_TRUE(mounted_.write(other, 0, "now"));
    // The true stands for the flush's own "now". The checks below show that the queued file was
    // not taken along.
    EXPECT_EQ(mounted_.flush(other), true);
    EXPECT_EQ(stored_text("/queued.txt"), "");
    EXPECT_EQ(waiting_count(), 1u);
}

// Three files are queued, two of them below the folder. Only those two may be staged, so one is
// left waiting at the end.
TEST_F(ClosedFileBatches, BeforeARemovalTheClosedFilesBelowItAreStaged) {
    ASSERT_TRUE(mounted_.with_state([](FsState& fs) { return fs_mkdir(fs, "/d"); }));
    close_queued("/d/a.txt", "alpha");
    close_queued("/d/b.txt", "beta");
    close_queued("/other.txt", "later");
    // The removal's own open takes a waiting content over.
    const std::uint64_t remover = *mounted_.open("/d/b.txt");
    // The folder is given as "/D" although it was made as "/d": what counts as below it must not
    // depend on the spelling.
    EXPECT_TRUE(mounted_.with_state(
        [&](FsState& fs) { return mounted_.run(fs_stage_unstaged_below(fs, "/D")); }));
    EXPECT_EQ(stored_text("/d/a.txt"), "alpha");
    EXPECT_EQ(stored_text("/d/b.txt"), "beta");
    EXPECT_EQ(stored_text("/other.txt"), "");
    EXPECT_EQ(waiting_count(), 1u);
    // False means there was nothing left to stage: the content this handle had taken over was
    // stored by the call above. The close still has to leave the file complete.
    EXPECT_EQ(mounted_.close(remover), false);
    EXPECT_EQ(stored_complete("/d/b.txt"), true);
}

TEST_F(ClosedFileBatches, ASaveStagesTheQueuedFiles) {
    close_queued("/saved.txt", "sealed");
    EXPECT_TRUE(mounted_.save());
    EXPECT_EQ(stored_text("/saved.txt"), "sealed");
    // The save stored the file, so the queue must not offer it a second time.
    EXPECT_EQ(stage_batch(), std::nullopt);
}

// Between the cleanup and the close the file is in no queue, yet its program is done with it. A
// save at that moment has to stage content held by a handle marked as cleaned up.
TEST_F(ClosedFileBatches, ASaveStagesAFileItsProgramClosedBeforeItsCloseCame) {
    const std::uint64_t id = *mounted_.create("/closing.txt");
    ASSERT_TRUE(mounted_.write(id, 0, "closed"));
    // The cleanup left the staging to the close, which has not come yet.
    mounted_.with_state([&](FsState& fs) { mark_handle_cleaned_up(fs, id); });
    EXPECT_TRUE(mounted_.save());
    EXPECT_EQ(stored_text("/closing.txt"), "closed");
    // The late close finds everything staged and answers false, but it must still succeed.
    EXPECT_EQ(mounted_.close(id), false);
    EXPECT_EQ(stored_complete("/closing.txt"), true);
}

// Both files hold the text "same" and so share one chunk. The first file stores it, which is why
// the plan for the second has nothing to upload.
TEST_F(ClosedFileBatches, AChunkReleasedWhileItsBatchRunsIsNotNamedByTheNode) {
    const std::uint64_t first = *mounted_.create("/first.txt");
    ASSERT_TRUE(mounted_.write(first, 0, "same"));
    ASSERT_TRUE(mounted_.close(first));
    close_queued("/second.txt", "same");
    // The chunk is held already, so the batch uploads nothing; a release then takes it away.
    const auto recorded = stage_batch([&] {
        mounted_.with_state([](FsState& fs) {
            const auto node = fs.disk.fat.resolve_path_node("/first.txt");
            // Drops the chunk's placement after the plan relied on it. A node recorded now would
            // name a chunk that the disk can no longer find, so the recording has to notice and
            // fail.
            fs.disk.placement.take((*node)->chunks.front().id);
        });
    });
    ASSERT_TRUE(recorded);
    ASSERT_FALSE(*recorded);
    EXPECT_EQ(recorded->error().kind(), FsError::Kind::Core);
    EXPECT_EQ(stored_text("/second.txt"), "");
    EXPECT_EQ(waiting_count(), 1u);
    // The save starts over from the waiting content and does not reuse the stale plan, so the
    // chunk is placed again and the file can be read.
    EXPECT_TRUE(mounted_.save());
    EXPECT_EQ(stored_text("/second.txt"), "same");
}

// One way to turn a file that can be batched into one that cannot. The setup gets the disk and the
// open handle of "/f", and the name becomes part of the test's name.
struct Refusal {
    const char* name;
    std::function<void(MountedDisk&, std::uint64_t)> setup;
};

class CloseCanBatch : public ::testing::TestWithParam<Refusal> {};

// The same question is asked before and after the setup, which ties the refusal to that setup and
// not to the way the file was made.
TEST_P(CloseCanBatch, RefusesAFileABatchCannotStage) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t id = *mounted.create("/f");
    ASSERT_TRUE(mounted.write(id, 0, "abc"));
    EXPECT_TRUE(mounted.with_state([&](FsState& fs) { return close_can_batch(fs, id); }));
    GetParam().setup(mounted, id);
    EXPECT_FALSE(mounted.with_state([&](FsState& fs) { return close_can_batch(fs, id); }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseCanBatch,
    ::testing::Values(
        Refusal{"Staged", [](MountedDisk& m, std::uint64_t id) { ASSERT_TRUE(m.flush(id)); }},
        Refusal{"Emptied", [](MountedDisk& m, std::uint64_t id) { ASSERT_TRUE(m.set_len(id, 0)); }},
        Refusal{"PastOnePiece",
                [](MountedDisk& m, std::uint64_t id) {
                    // One byte written at offset min makes the file min + 1 bytes long, just past
                    // the smallest chunk size. With a min of 4096 the length would be 4097.
                    const auto min = m.with_state(
                        [](FsState& fs) { return state::chunker_params(fs.disk).min_size; });
                    ASSERT_TRUE(m.write(id, min, "x"));
                }},
        Refusal{"SharedWithAnotherHandle",
                [](MountedDisk& m, std::uint64_t) { ASSERT_TRUE(m.open("/f")); }},
        Refusal{"ReadOnlyState",
                [](MountedDisk& m, std::uint64_t) {
                    m.with_state([](FsState& fs) { fs.read_only = true; });
                }},
        Refusal{"QueueFull",
                [](MountedDisk& m, std::uint64_t) {
                    // Closes as many other files into the queue as it holds. The file asked about
                    // is still open and would be one too many.
                    for (std::size_t i = 0; i < kClosedFilesQueued; ++i) {
                        const std::uint64_t other = *m.create("/q" + std::to_string(i));
                        ASSERT_TRUE(m.write(other, 0, "q"));
                        ASSERT_TRUE(m.with_state(
                            [&](FsState& fs) { return fs_close_to_batch(fs, other); }));
                    }
                }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::fs::closed_file_batches_test
