// The jobs on a mounted disk's state, over a disk the mount holds without a drive.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <velmora/commands/jobs/mount_jobs.hpp>
#include <velmora/commands/local_files/user_file_write.hpp>
#include <velmora/fs/file_open.hpp>
#include <velmora/fs/file_versions.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "memory_disk.hpp"
#include "state_writes.hpp"

namespace velmora::commands::mount_jobs_test {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// A missing file also reads as empty text, so the tests check existence separately where it
// matters.
std::string content_of(const stdfs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Copies the bytes one for one, with no decoding, so that job results can be compared with plain
// literals.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

class MountJobsTest : public ::testing::Test {
  protected:
    MountJobsTest()
        : handle_(mount::start_background_session(mount::testing::memory_disk(),
                                                  mount::SnapshotPolicy{})) {
        mount::mark_purged(*handle_);  // only the jobs reach the state
        // No drive is attached, so the mount point is filled in by hand, before the access is
        // cloned from the handle.
        handle_->mount_point = "P:";
        access_ = mount::mount_handle_clone(*handle_);
    }

    template <class T>
    T awaited(Task<T> task) {
        // The test thread blocks here while the task runs on the other pool thread, so a job's
        // result is complete before the next step.
        return boost::asio::co_spawn(runtime_, std::move(task), boost::asio::use_future).get();
    }
    boost::asio::any_io_executor pool() { return blocking_.get_executor(); }

    // "/doc.txt" holding "second", with a kept version holding "first"; that version's id.
    std::string doc_with_a_version() {
        mount::testing::write_file(*access_.fs, "/doc.txt", "first");
        {
            // Recording works directly on the shared state and needs its mutex; the block ends the
            // hold before the file is opened again.
            std::lock_guard lock(access_.fs->mutex);
            EXPECT_TRUE(fs::fs_record_version(access_.fs->state, "/doc.txt", 100));
        }
        // Opening and marking the handle writable happen under one hold of the lock, which the
        // lambda drops on return, before the write below.
        const auto reopened = [&] {
            std::lock_guard lock(access_.fs->mutex);
            auto id = fs::fs_open(access_.fs->state, "/doc.txt");
            if (id) fs::mark_handle_writable(access_.fs->state, *id);
            return id;
        }();
        EXPECT_TRUE(reopened);
        // Writing at offset 0 does not shorten the file: "second" has six bytes and covers the
        // five of "first", whereas a shorter text would leave the old tail behind.
        mount::testing::write_at(*access_.fs, *reopened, 0, "second");
        mount::testing::close_handle(*access_.fs, *reopened);
        const auto versions = mount::file_versions_locked(access_, "/doc.txt");
        EXPECT_TRUE(versions && !versions->empty());
        // The expectation above does not stop the function, so the check is repeated here to keep
        // front() away from an empty list.
        return versions && !versions->empty() ? state::to_hex(versions->front().node.bytes) : "";
    }

    // Members are destroyed in reverse order, so the access and the handle go before the folder
    // and the pools they are used with.
    boost::asio::thread_pool runtime_{1};
    boost::asio::thread_pool blocking_{1};
    storage::testing::TempFolder folder_;
    std::unique_ptr<mount::MountHandle> handle_;
    mount::MountAccess access_;
};

TEST_F(MountJobsTest, AVersionIsReadRestoredAndTheCurrentTextFollows) {
    const std::string version = doc_with_a_version();
    const auto old = awaited(version_text_job(pool(), access_, "/doc.txt", version));
    ASSERT_TRUE(old) << old.error();
    EXPECT_EQ(text_of(*old), "first");
    const auto before = awaited(current_text_job(pool(), access_, "/doc.txt"));
    ASSERT_TRUE(before) << before.error();
    EXPECT_EQ(text_of(*before), "second");

    // The restore is judged through the same job that just gave "second", so a changed answer can
    // only come from the state itself.
    ASSERT_TRUE(awaited(restore_version_job(pool(), access_, "/doc.txt", version)));
    const auto after = awaited(current_text_job(pool(), access_, "/doc.txt"));
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(text_of(*after), "first");

    // An id that matches none of the file's versions comes back as error text, not as empty
    // content.
    const auto missing =
        awaited(version_text_job(pool(), access_, "/doc.txt", std::string(64, '0')));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "core: versione del file non trovata");
}

TEST_F(MountJobsTest, AnExportedVersionIsWrittenToItsTargetOnlyWhenItReads) {
    const std::string version = doc_with_a_version();
    const stdfs::path target = folder_.path() / "doc (versione).txt";
    ASSERT_TRUE(awaited(export_version_job(pool(), app::build_private_runtime, access_, "/doc.txt",
                                           version, target)));
    EXPECT_EQ(content_of(target), "first");

    // The failed read must leave no file at all, not even an empty one at the target.
    const stdfs::path unwritten = folder_.path() / "mai.txt";
    const auto unreadable = awaited(export_version_job(
        pool(), app::build_private_runtime, access_, "/doc.txt", std::string(64, '0'), unwritten));
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), "core: versione del file non trovata");
    EXPECT_FALSE(stdfs::exists(unwritten));

    // The version is the one exported successfully above, so these refusals come from the target
    // path: one is relative, the other climbs through a parent step.
    for (const stdfs::path& refused : {stdfs::path("doc.txt"), folder_.path() / ".." / "doc.txt"}) {
        const auto answer = awaited(export_version_job(pool(), app::build_private_runtime, access_,
                                                       "/doc.txt", version, refused));
        ASSERT_FALSE(answer) << refused;
        EXPECT_EQ(answer.error(), kInvalidTargetText);
    }
    EXPECT_FALSE(stdfs::exists(folder_.path().parent_path() / "doc.txt"));
    // The one entry is the first export; refused and failed exports left neither targets nor
    // temporary files.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(folder_.path()), stdfs::directory_iterator()),
              1);
}

TEST_F(MountJobsTest, AVersionOfManyChunksIsStreamedWholeOverAnExistingFile) {
    // 5 << 20 is 5,242,880 bytes, enough to split the file into more than two chunks, as checked
    // below.
    const std::string large = mount::testing::noise_text(5 << 20, 9);
    mount::testing::write_file(*access_.fs, "/grande.bin", large);
    {
        std::lock_guard lock(access_.fs->mutex);
        ASSERT_TRUE(fs::fs_record_version(access_.fs->state, "/grande.bin", 100));
        const auto node = access_.fs->state.disk.fat.resolve_path_node("/grande.bin");
        ASSERT_TRUE(node);
        EXPECT_GT((*node)->chunks.size(), 2u) << "the version spans several chunks";
    }
    const auto versions = mount::file_versions_locked(access_, "/grande.bin");
    ASSERT_TRUE(versions && versions->size() == 1);
    const stdfs::path target = folder_.path() / "grande.bin";
    // The target already holds a short text, so the export has to replace a file and not just
    // create one.
    std::ofstream(target) << "prima";

    ASSERT_TRUE(
        awaited(export_version_job(pool(), app::build_private_runtime, access_, "/grande.bin",
                                   state::to_hex(versions->front().node.bytes), target)));
    // Comparing the full text catches a lost, repeated or misplaced chunk as well as remains of
    // the old content.
    EXPECT_EQ(content_of(target), large);
    EXPECT_EQ(std::distance(stdfs::directory_iterator(folder_.path()), stdfs::directory_iterator()),
              1);
}

TEST_F(MountJobsTest, ASnapshotJobRecordsItsLabelAndBothStoresWaitForCopies) {
    // The result has two layers: the outer one tells whether the job ran, the inner one whether
    // the snapshot was made. Hence the double dereference to reach the sequence number.
    const auto seq = awaited(snapshot_create_job(pool(), access_, "prima della gita"));
    ASSERT_TRUE(seq) << seq.error();
    ASSERT_TRUE(*seq) << seq->error();
    const auto records = mount::snapshot_records_locked(access_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().label, "prima della gita");
    EXPECT_EQ(records.front().seq, **seq);

    // This fresh write makes the disk count as still being copied to, which is what both jobs
    // below must refuse.
    mount::testing::write_file(*access_.fs, "/a.txt", "fresh");
    const auto published = awaited(publish_manual_job(pool(), access_, "mio"));
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error(), "una copia è ancora in corso su questo disco");
    const auto snapped = awaited(snapshot_create_job(pool(), access_, "dopo"));
    ASSERT_TRUE(snapped) << snapped.error();
    // The job itself ran, so the refusal sits in the inner result; the manual publication above
    // has one layer and reports it there.
    ASSERT_FALSE(*snapped);
    EXPECT_EQ(snapped->error(), "una copia è ancora in corso su questo disco");
    // The refused snapshot added no record, so the first one still stands alone.
    EXPECT_EQ(mount::snapshot_records_locked(access_).size(), 1u);
}

TEST_F(MountJobsTest, AFormatConversionRunsOverTheHandlesParts) {
    // The job gets just the file system and the save lock, not the handle. Asking the handle
    // afterwards shows that the conversion reached the state it shares with them.
    const auto converted = awaited(convert_format_job(pool(), access_.fs, access_.save_lock));
    ASSERT_TRUE(converted) << converted.error();
    ASSERT_TRUE(*converted) << converted->error();
    EXPECT_FALSE(mount::state_format_is_old(*handle_));
}

}  // namespace
}  // namespace velmora::commands::mount_jobs_test
