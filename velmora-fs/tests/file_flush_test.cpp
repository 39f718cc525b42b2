/*
 * Checks what flush, close and save store of a file, and when its node is marked complete. A
 * successful flush or close answers true if it staged something and false if there was nothing to
 * stage. Handles of one file share a content, so several tests make sure that one handle does not
 * store another's half-finished rewrite. Content the back end refuses stays in unstaged_files
 * until a later flush or save gets it through, and removing a file drops its unsaved content, so
 * that it does not come back.
 */
#include <gtest/gtest.h>

#include <velmora/engine/file_reading.hpp>
#include <velmora/fs/open_handles.hpp>
#include <velmora/fs/path_lookup.hpp>
#include <velmora/fs/tree_operations.hpp>
#include <velmora/state/plain_chunk_cache.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/faulty_backend.hpp>

#include "fs_fixtures.hpp"
#include "mounted_disk.hpp"

namespace velmora::fs::file_flush_test {
namespace {

using storage::BackendOperation;
using testing::MountedDisk;

// What the disk stores for the path, read past every open buffer; "!" and the error otherwise.
std::string stored_text(MountedDisk& mounted, const std::string& path) {
    return mounted.with_state([&](FsState& fs) {
        // Replacing the plain cache discards plaintext from earlier reads, so the bytes must come
        // from the stored chunks. The new cache stays in place for the rest of the test.
        fs.disk.plain_cache = std::make_shared<state::PlainChunkCache>();
        const auto bytes = mounted.run(engine::read_file_content(fs.disk, path));
        return bytes ? std::string(bytes->begin(), bytes->end()) : "!" + bytes.error().message();
    });
}

TEST(FsFlush, StagesChangedContentOnce) {
    auto counting =
        std::make_shared<storage::CountingBackend>(std::make_shared<storage::MemoryBackend>("m"));
    MountedDisk mounted(fs_state_new(testing::new_disk({counting})));
    // Adds up both kinds of put, so the count holds whichever of them an upload uses.
    const auto uploads = [&] {
        return counting->calls(BackendOperation::Put) +
               counting->calls(BackendOperation::PutReturningId);
    };
    const std::uint64_t id = *mounted.create("/f");
    EXPECT_EQ(mounted.flush(id), false);
    ASSERT_TRUE(mounted.write(id, 0, "hello"));
    EXPECT_EQ(mounted.flush(id), true);
    // The number itself does not matter, only that it is above zero and that the second flush does
    // not raise it.
    const std::uint64_t after_first = uploads();
    EXPECT_GT(after_first, 0u);
    EXPECT_EQ(mounted.flush(id), false);
    EXPECT_EQ(uploads(), after_first);
    EXPECT_EQ(stored_text(mounted, "/f"), "hello");
}

TEST(FsFlush, OfAHandleOnlyReadStagesNothing) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t created = *mounted.create("/f");
    ASSERT_TRUE(mounted.write(created, 0, "abc"));
    ASSERT_TRUE(mounted.close(created));
    const std::uint64_t id = *mounted.open("/f");
    EXPECT_EQ(mounted.read_text(id), "abc");
    // Reading loads the content into the handle but does not make it a change, so neither the
    // flush nor the close has anything to stage.
    EXPECT_EQ(mounted.flush(id), false);
    EXPECT_EQ(mounted.close(id), false);
    // The first close removed the handle, so its id is unknown from then on.
    EXPECT_EQ(mounted.close(id).error().kind(), FsError::Kind::InvalidHandle);
}

TEST(FsClose, StoresWhatWasWrittenAndMarksTheFileComplete) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t id = *mounted.create("/docs.txt");
    ASSERT_TRUE(mounted.write(id, 0, "hello "));
    ASSERT_TRUE(mounted.write(id, 6, "world"));
    EXPECT_EQ(mounted.flush(id), true);
    // The flush stores the bytes but cannot know that the file is finished, since no length was
    // announced. The close settles that, even though it has nothing left to stage.
    EXPECT_EQ(mounted.stored_complete("/docs.txt"), false);
    EXPECT_EQ(mounted.close(id), false);
    EXPECT_EQ(mounted.stored_complete("/docs.txt"), true);

    const std::uint64_t reopened = *mounted.open("/docs.txt");
    // The cache is replaced after the open and before the read, so the handle too has to load its
    // bytes from the stored chunks.
    mounted.with_state(
        [](FsState& fs) { fs.disk.plain_cache = std::make_shared<state::PlainChunkCache>(); });
    EXPECT_EQ(mounted.read_text(reopened), "hello world");
    EXPECT_EQ(stored_text(mounted, "/docs.txt"), "hello world");
}

bool has_flush_work(MountedDisk& mounted, std::uint64_t id) {
    return mounted.with_state([&](FsState& fs) { return flush_has_work(fs, id); });
}

TEST(FlushHasWork, OnlyWhileTheHandlesContentIsUnstagedOrAnUnknownIdIsToBeAnswered) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t id = *mounted.create("/f");
    EXPECT_FALSE(has_flush_work(mounted, id));
    ASSERT_TRUE(mounted.write(id, 0, "abc"));
    EXPECT_TRUE(has_flush_work(mounted, id));
    EXPECT_EQ(mounted.flush(id), true);
    EXPECT_FALSE(has_flush_work(mounted, id));
    // The id after the only one handed out belongs to no handle. The answer is true so that the
    // flush is run and can report the invalid handle, instead of being skipped as needless.
    EXPECT_TRUE(has_flush_work(mounted, id + 1));
}

TEST(FsCloseOp, OnTheCallingThreadStoresTheFileCompleteAndRemovesTheHandle) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t id = *mounted.create("/docs.txt");
    ASSERT_TRUE(mounted.write(id, 0, "hello"));
    EXPECT_EQ(mounted.flush(id), true);
    EXPECT_EQ(mounted.stored_complete("/docs.txt"), false);
    // fs_close_op answers directly under the lock, with no task to run. The flush above has
    // already staged the content, and what remains is to mark the file complete and drop the
    // handle.
    EXPECT_EQ(mounted.with_state([&](FsState& fs) { return fs_close_op(fs, id); }), false);
    EXPECT_EQ(mounted.stored_complete("/docs.txt"), true);
    EXPECT_EQ(stored_text(mounted, "/docs.txt"), "hello");
    EXPECT_EQ(mounted.with_state([&](FsState& fs) { return fs_close_op(fs, id); }).error().kind(),
              FsError::Kind::InvalidHandle);
}

// An announced length is set with set_len before anything is written. The last field is what the
// flush alone may record; after the close the file is complete in every case.
struct CompletionCase {
    const char* name;
    std::optional<std::uint64_t> announced;
    std::uint64_t written;  // bytes written from 0, in two halves, second half first
    bool complete_after_flush;
};

class FlushCompletion : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(FlushCompletion, RecordsCompleteOnlyWhenTheAnnouncedLengthIsWritten) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t id = *mounted.create("/copy.bin");
    if (GetParam().announced) {
        ASSERT_TRUE(mounted.set_len(id, *GetParam().announced));
    }
    // For 999 bytes the half is 499: the first write covers 499 to 998 and the second 0 to 498, so
    // byte 999 of the announced 1000 is never written. As the end is written first, reaching the
    // last byte alone cannot pass for a complete file.
    const std::uint64_t half = GetParam().written / 2;
    ASSERT_TRUE(mounted.write(id, half, std::string(GetParam().written - half, 'b')));
    ASSERT_TRUE(mounted.write(id, 0, std::string(half, 'a')));
    ASSERT_TRUE(mounted.flush(id));
    EXPECT_EQ(mounted.stored_complete("/copy.bin"), GetParam().complete_after_flush);
    ASSERT_TRUE(mounted.close(id));
    EXPECT_EQ(mounted.stored_complete("/copy.bin"), true);
}

INSTANTIATE_TEST_SUITE_P(Table, FlushCompletion,
                         ::testing::Values(CompletionCase{"all_written", 1000, 1000, true},
                                           CompletionCase{"one_byte_short", 1000, 999, false},
                                           CompletionCase{"no_length_announced", std::nullopt, 1000,
                                                          false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Cutting the file is a change of its own, so the flush has work to do. The announced length is
// zero and no byte is missing, so the node is complete before any close.
TEST(FsFlush, OfAFileCutToNothingStoresAnEmptyCompleteNode) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t created = *mounted.create("/f");
    ASSERT_TRUE(mounted.write(created, 0, "abc"));
    ASSERT_TRUE(mounted.close(created));
    const std::uint64_t id = *mounted.open("/f");
    ASSERT_TRUE(mounted.set_len(id, 0));
    EXPECT_EQ(mounted.flush(id), true);
    EXPECT_EQ(mounted.stored_complete("/f"), true);
    EXPECT_EQ(stored_text(mounted, "/f"), "");
}

TEST(SharedContent, HandlesOfOneFileSeeEachOthersWrites) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t first = *mounted.create("/Shared.txt");
    // Opened under another spelling, the name must still lead to the first handle's content.
    const std::uint64_t second = *mounted.open("/shared.TXT");
    ASSERT_TRUE(mounted.write(first, 0, "aaaa"));
    EXPECT_EQ(mounted.read_text(second), "aaaa");
    ASSERT_TRUE(mounted.write(second, 4, "bb"));
    EXPECT_EQ(mounted.read_text(first), "aaaabb");
    // Nothing is staged yet, so the size of 4 + 2 = 6 bytes comes from the open content.
    EXPECT_EQ(
        mounted.with_state([&](FsState& fs) { return fs_lookup_path(fs, "/Shared.txt"); })->size,
        6u);

    // The first close stages the writes of both handles, whichever made them. The second finds
    // nothing left to stage and answers false.
    EXPECT_EQ(mounted.close(second), true);
    EXPECT_EQ(stored_text(mounted, "/Shared.txt"), "aaaabb");
    EXPECT_EQ(mounted.close(first), false);
    EXPECT_EQ(stored_text(mounted, "/Shared.txt"), "aaaabb");
    EXPECT_EQ(mounted.stored_complete("/Shared.txt"), true);
}

TEST(SharedContent, ALaterOpenLoadsTheContentOnceForAll) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t created = *mounted.create("/f");
    ASSERT_TRUE(mounted.write(created, 0, "stored"));
    ASSERT_TRUE(mounted.close(created));
    // Opened before the write but read only after it. The stored text is six bytes long, so the
    // write at 6 appends, and the reader has to see both parts.
    const std::uint64_t reader = *mounted.open("/f");
    const std::uint64_t writer = *mounted.open("/f");
    ASSERT_TRUE(mounted.write(writer, 6, "+more"));
    EXPECT_EQ(mounted.read_text(reader), "stored+more");
    mounted.with_state([&](FsState& fs) {
        EXPECT_EQ(fs.handles.at(reader).content, fs.handles.at(writer).content);
        // The modified mark belongs to the handle and not to the shared content: the writer's
        // change leaves the reader's unset.
        EXPECT_FALSE(fs.handles.at(reader).modified);
    });
}

// A reader's close, or a save's flush of the reader its program closed, comes between another
// open's truncation and its new bytes: the stored file stays as it was until the writer's own.
TEST(SharedContent, AReaderLeavesARewriteInProgressToItsWriter) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t created = *mounted.create("/f");
    ASSERT_TRUE(mounted.write(created, 0, "old"));
    ASSERT_TRUE(mounted.close(created));
    const std::uint64_t reader = *mounted.open("/f");
    const std::uint64_t writer = *mounted.open("/f");
    // From here on the shared content is empty while the node still holds "old". Staging it now,
    // on behalf of the reader, would lose the stored text.
    ASSERT_TRUE(mounted.set_len(writer, 0));

    // Makes the reader look closed by its program, which is when a save flushes a handle.
    mounted.with_state([&](FsState& fs) { mark_handle_cleaned_up(fs, reader); });
    EXPECT_TRUE(mounted.save());
    EXPECT_EQ(stored_text(mounted, "/f"), "old");
    EXPECT_EQ(mounted.close(reader), false);
    EXPECT_EQ(stored_text(mounted, "/f"), "old");

    ASSERT_TRUE(mounted.write(writer, 0, "new"));
    EXPECT_EQ(mounted.close(writer), true);
    EXPECT_EQ(stored_text(mounted, "/f"), "new");
}

// The close of an earlier writer, fsync'd and closed by its program, comes late: after another
// open's truncation, before its new bytes. It too leaves the rewrite in progress to its writer.
TEST(SharedContent, AnEarlierWritersLateCloseLeavesARewriteInProgressToItsWriter) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t earlier = *mounted.create("/f");
    ASSERT_TRUE(mounted.write(earlier, 0, "old"));
    // The earlier writer's bytes are stored here, so its late close has no change of its own to
    // bring.
    ASSERT_TRUE(mounted.flush(earlier));
    mounted.with_state([&](FsState& fs) { mark_handle_cleaned_up(fs, earlier); });
    const std::uint64_t writer = *mounted.open("/f");
    ASSERT_TRUE(mounted.set_len(writer, 0));

    EXPECT_TRUE(mounted.save());
    EXPECT_EQ(stored_text(mounted, "/f"), "old");
    EXPECT_EQ(mounted.close(earlier), false);
    // Saved once before and once after the late close, because the content must stay unstaged both
    // while that handle exists and after it has gone.
    EXPECT_TRUE(mounted.save());
    EXPECT_EQ(stored_text(mounted, "/f"), "old");

    ASSERT_TRUE(mounted.write(writer, 0, "new"));
    EXPECT_EQ(mounted.close(writer), true);
    EXPECT_EQ(stored_text(mounted, "/f"), "new");
}

// A file stored once with "first", whose back end then refuses every upload.
class FailingStaging : public ::testing::Test {
  protected:
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    FailingStaging() {
        id_ = *mounted_.create("/keep.txt");
        EXPECT_TRUE(mounted_.write(id_, 0, "first"));
        EXPECT_TRUE(mounted_.flush(id_));
        // Written right behind the five stored bytes and not flushed: the node holds "first",
        // while the handle holds 5 + 11 = 16 bytes.
        EXPECT_TRUE(mounted_.write(id_, 5, " and second"));
        refuse_uploads();
    }

    void refuse_uploads() { testing::refuse_uploads(*faulty_); }

    // Has to come before mounted_, whose disk is built on it.
    std::shared_ptr<storage::FaultyBackend> faulty_ =
        std::make_shared<storage::FaultyBackend>(std::make_shared<storage::MemoryBackend>("m"));
    MountedDisk mounted_{fs_state_new(testing::new_disk({faulty_}))};
    std::uint64_t id_ = 0;
};

TEST_F(FailingStaging, AFailedFlushKeepsTheContentChangedForTheNextOne) {
    const auto refused = mounted_.flush(id_);
    // A result that tests as false is a failed call. That differs from a result equal to false,
    // which is a success with nothing to stage.
    ASSERT_FALSE(refused);
    EXPECT_EQ(fs_error_text(refused.error()), "core: storage: backend: pieno");
    EXPECT_EQ(mounted_.read_text(id_), "first and second");
    faulty_->clear_faults();
    // True shows that the refused flush left the content marked as changed, with no new write
    // needed.
    EXPECT_EQ(mounted_.flush(id_), true);
    EXPECT_EQ(stored_text(mounted_, "/keep.txt"), "first and second");
}

TEST_F(FailingStaging, AFailedCloseKeepsTheBytesAndLeavesTheOldNodeIncomplete) {
    const auto closed = mounted_.close(id_);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind(), FsError::Kind::Core);
    EXPECT_EQ(mounted_.stored_complete("/keep.txt"), false);
    EXPECT_EQ(stored_text(mounted_, "/keep.txt"), "first");
    // The lookup gives the size of the waiting content, 16 bytes, although the node still stores
    // only the five of "first".
    EXPECT_EQ(
        mounted_.with_state([](FsState& fs) { return fs_lookup_path(fs, "/keep.txt"); })->size,
        16u);

    // A reopen shares the waiting content; a save while the back end refuses keeps it waiting.
    const std::uint64_t reopened = *mounted_.open("/keep.txt");
    EXPECT_EQ(mounted_.read_text(reopened), "first and second");
    // This handle wrote nothing, yet its close tries the waiting content again and so fails as
    // well.
    EXPECT_FALSE(mounted_.close(reopened));
    EXPECT_FALSE(mounted_.save());
    // After three refused attempts there is still one entry, since all of them concern the same
    // content.
    EXPECT_EQ(mounted_.with_state([](FsState& fs) { return fs.unstaged_files.size(); }), 1u);

    faulty_->clear_faults();
    EXPECT_TRUE(mounted_.save());
    EXPECT_EQ(stored_text(mounted_, "/keep.txt"), "first and second");
    EXPECT_EQ(mounted_.stored_complete("/keep.txt"), true);
    EXPECT_TRUE(mounted_.with_state([](FsState& fs) { return fs.unstaged_files.empty(); }));
}

TEST_F(FailingStaging, AnotherFilesFlushRetriesTheWaitingContent) {
    faulty_->clear_faults();
    const std::uint64_t other = *mounted_.create("/other.txt");
    // The other file's handle is open with unstaged bytes at this point, and still this flush has
    // no work: a content becomes its concern only after a failed close.
    EXPECT_FALSE(has_flush_work(mounted_, other));
    refuse_uploads();
    ASSERT_FALSE(mounted_.close(id_));
    // The waiting content is the flush's work, whichever handle it comes from.
    EXPECT_TRUE(has_flush_work(mounted_, other));
    faulty_->clear_faults();
    ASSERT_TRUE(mounted_.write(other, 0, "x"));
    // This flush stages its own "x" together with the content left behind by the failed close.
    EXPECT_EQ(mounted_.flush(other), true);
    EXPECT_EQ(stored_text(mounted_, "/keep.txt"), "first and second");
    EXPECT_EQ(mounted_.stored_complete("/keep.txt"), true);
}

TEST(DeletedWhileOpen, TheFileDoesNotComeBackWhenItsHandlesClose) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t writer = *mounted.create("/gone.txt");
    const std::uint64_t reader = *mounted.open("/GONE.txt");
    ASSERT_TRUE(mounted.write(writer, 0, "unsaved"));
    ASSERT_TRUE(mounted.with_state([](FsState& fs) { return fs_remove(fs, "/gone.txt"); }));
    // Flushing or closing a handle whose file was removed is a success that stages nothing, not an
    // error.
    EXPECT_EQ(mounted.flush(writer), false);
    EXPECT_EQ(mounted.close(writer), false);
    EXPECT_EQ(mounted.close(reader), false);
    mounted.with_state([](FsState& fs) {
        EXPECT_FALSE(fs.disk.fat.fat_entry_kind("/gone.txt"));
        EXPECT_TRUE(fs.unstaged_files.empty());
        // The removal put one entry in the trash, and the later closes added no second one.
        ASSERT_EQ(fs.disk.trash.size(), 1u);
    });

    // A new file under the same name starts empty.
    const std::uint64_t fresh = *mounted.create("/gone.txt");
    EXPECT_EQ(mounted.read_text(fresh), "");
}

TEST(DeletedWhileOpen, AWaitingContentIsDroppedWithItsFile) {
    auto faulty =
        std::make_shared<storage::FaultyBackend>(std::make_shared<storage::MemoryBackend>("m"));
    MountedDisk mounted(fs_state_new(testing::new_disk({faulty})));
    const std::uint64_t id = *mounted.create("/gone.txt");
    ASSERT_TRUE(mounted.write(id, 0, "unsaved"));
    // Both kinds of put are made to fail, so the close cannot get its content through by the other
    // one and has to leave it waiting.
    faulty->add_fault(BackendOperation::PutReturningId,
                      storage::Fault::fail(storage::StorageError::offline()));
    faulty->add_fault(BackendOperation::Put,
                      storage::Fault::fail(storage::StorageError::offline()));
    ASSERT_FALSE(mounted.close(id));
    ASSERT_TRUE(mounted.with_state([](FsState& fs) { return fs_remove(fs, "/gone.txt"); }));
    faulty->clear_faults();
    // The back end takes uploads again before the save, so if the file stays away, that is due to
    // its removal and not to another refusal.
    EXPECT_TRUE(mounted.save());
    mounted.with_state([](FsState& fs) {
        EXPECT_FALSE(fs.disk.fat.fat_entry_kind("/gone.txt"));
        EXPECT_TRUE(fs.unstaged_files.empty());
    });
}

}  // namespace
}  // namespace velmora::fs::file_flush_test
