// The command services that publish a mounted disk and reach its kept versions.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <velmora/fs/activity.hpp>
#include <velmora/fs/disk_services.hpp>
#include <velmora/fs/file_open.hpp>
#include <velmora/fs/file_versions.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/shell/testing/change_notice_recorder.hpp>
#include <velmora/state/hex_text.hpp>

#include "memory_disk.hpp"
#include "state_writes.hpp"

namespace velmora::mount::publication_test {
namespace {

using namespace std::chrono_literals;

// A disk with staged content, held by a purged background session. The member order matters: disk_
// is built before handle_, whose initialiser calls its create(), and is destroyed after it, so the
// temporary chunk folder outlasts the session.
class PublicationTest : public ::testing::Test {
  protected:
    PublicationTest() : handle_(start_background_session(disk_.create(), SnapshotPolicy{})) {
        mark_purged(*handle_);  // the services alone reach the state
        // The session has no drive of its own; this letter is the one the shell notice of the
        // restore test is expected to carry.
        handle_->mount_point = "P:";
        access_ = mount_handle_clone(*handle_);
    }

    testing::CachedMemoryDisk disk_;
    std::unique_ptr<MountHandle> handle_;
    MountAccess access_;
};

TEST_F(PublicationTest, PublishingUploadsWhatIsPendingFirst) {
    testing::write_file(*access_.fs, "/a.bin", testing::noise_text(3 << 20, 5));
    std::this_thread::sleep_for(2100ms);  // no copy in progress any more
    // Content must really be waiting in the cache (3 << 20 is 3 MiB), otherwise the zero after the
    // publication would prove nothing.
    ASSERT_GT(pending_upload_count_locked(*handle_), 0u);

    const auto published = publish_locked(access_, "sync", "sync");
    ASSERT_TRUE(published) << published.error();
    EXPECT_EQ(pending_upload_count_locked(*handle_), 0u);
    EXPECT_EQ(snapshot_records_locked(access_).size(), 1u);
    // One snapshot now covers the uploaded state, so no change counts as unpublished until the
    // next write.
    EXPECT_FALSE(unpublished_changes_locked(*handle_));
}

TEST_F(PublicationTest, APublicationAnswersTheNumberOfTheSnapshotItRecorded) {
    // A snapshot taken beforehand makes the numbers tell: the publication must answer the number
    // after it, not the number of the latest one it found.
    const auto manual = snapshot_create_locked(access_, "prima");
    ASSERT_TRUE(manual) << manual.error();
    const auto published = publish_locked(access_, "dopo", "manual");
    ASSERT_TRUE(published) << published.error();
    EXPECT_EQ(*published, *manual + 1);
    const auto records = snapshot_records_locked(access_);
    // Looked up by label, not by position, so the test does not depend on the order of the
    // records.
    const auto recorded = std::ranges::find(records, "dopo", &engine::SnapshotSummary::label);
    ASSERT_NE(recorded, records.end());
    EXPECT_EQ(recorded->seq, *published);
    EXPECT_EQ(state_matches_snapshot_locked(access_), *published);
}

TEST_F(PublicationTest, PublishingIsRefusedWhileACopyIsInProgress) {
    // The write is only moments old, which counts as a copy in progress even though no program
    // holds the file.
    testing::write_file(*access_.fs, "/a.txt", "fresh");
    const auto refused = publish_locked(access_, "mine", "manual");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "una copia è ancora in corso su questo disco");
    // The refusal comes before anything is recorded, so a refused publication leaves no snapshot
    // behind.
    EXPECT_TRUE(snapshot_records_locked(access_).empty());
}

TEST_F(PublicationTest, AnOfflineDiskIsRefusedAtOnce) {
    {
        std::lock_guard lock(access_.fs->mutex);
        // Only the state is marked offline, under its mutex; the back end itself has no fault set,
        // so the refusal must come from the mark.
        fs::mark_offline(access_.fs->state);
    }
    const auto started = std::chrono::steady_clock::now();
    const auto refused = publish_locked(access_, "sync", "sync");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("publish richiede una connessione"), std::string::npos)
        << refused.error();
    // Fails if the call spends its time waiting or retrying before it gives up.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(PublicationTest, AVersionIsReadAndRestoredAndTheShellIsTold) {
    testing::write_file(*access_.fs, "/doc.txt", "first");
    {
        std::lock_guard lock(access_.fs->mutex);
        // The version is recorded while the file still reads "first"; the write of "second" below
        // then changes the file and leaves that version as it was.
        ASSERT_TRUE(fs::fs_record_version(access_.fs->state, "/doc.txt", 100));
    }
    const std::uint64_t id = testing::create_writable(*access_.fs, "/doc2.txt");
    testing::close_handle(*access_.fs, id);
    // The lambda keeps the mutex for the open alone and frees it on return, before the result is
    // looked at.
    const auto reopened = [&] {
        std::lock_guard lock(access_.fs->mutex);
        return fs::fs_open(access_.fs->state, "/doc.txt");
    }();
    ASSERT_TRUE(reopened);
    {
        std::lock_guard lock(access_.fs->mutex);
        // The file was opened through fs_open, so its handle is marked writable before the write.
        // "second" at offset 0 covers all five bytes of "first", leaving nothing of the old text
        // in the file.
        fs::mark_handle_writable(access_.fs->state, *reopened);
    }
    testing::write_at(*access_.fs, *reopened, 0, "second");
    testing::close_handle(*access_.fs, *reopened);

    const auto versions = file_versions_locked(access_, "/doc.txt");
    ASSERT_TRUE(versions && !versions->empty());
    // A version is named by the hex text of its node's bytes, the form in which the services below
    // take it.
    const std::string version_id = state::to_hex(versions->front().node.bytes);
    const auto old = version_content_locked(access_, "/doc.txt", version_id);
    ASSERT_TRUE(old) << old.error();
    EXPECT_EQ(std::string(old->begin(), old->end()), "first");

    const shell::testing::ChangeNoticeRecorder notices;
    // The recorder is attached only now, after the writes above, so the list must hold the
    // restore's own notice and nothing else.
    access_.change_notify = notices.sink();
    ASSERT_TRUE(restore_version_locked(access_, "/doc.txt", version_id));
    const auto current = current_text_locked(access_, "/doc.txt");
    ASSERT_TRUE(current);
    EXPECT_EQ(std::string(current->begin(), current->end()), "first");
    // One notice is expected, with the disk path "/doc.txt" turned into a path of the drive.
    EXPECT_EQ(notices.notices(),
              std::vector<shell::testing::ChangeNotice>(
                  {{shell::ChangeEvent::UpdateItem, shell::kPathW, u"P:\\doc.txt"}}));

    // An id that matches no version of the file gives an error and not empty content, which a
    // caller could take for an empty version.
    const auto missing = version_content_locked(access_, "/doc.txt", std::string(64, '0'));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "core: versione del file non trovata");
}

}  // namespace
}  // namespace velmora::mount::publication_test
