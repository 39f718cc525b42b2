// Starting drives in this process: a letter in use, a read-only view, and a drive given back
// to a handle that had none. Skipped where /dev/fuse cannot be opened.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <velmora/engine/disk_handle_queries.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/shell/testing/change_notice_recorder.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/winfsp/file_system.hpp>

#include "memory_disk.hpp"
#include "scoped_log.hpp"

namespace velmora::mount::drive_handle_mount_test {
namespace {

using namespace std::chrono_literals;

// Gives each test its own temporary folder as the mount root. A drive appears there as a subfolder
// named after its letter without the colon, so "Q:" is reached through "Q" with ordinary file
// calls.
class DriveHandleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!winfsp::FileSystem::host_available()) {
            // A skip raised in `SetUp` also keeps the test body from running, so no test tries to
            // mount without FUSE.
            GTEST_SKIP() << "/dev/fuse cannot be opened here: the mount tests need FUSE";
        }
        settings_.mount_root = folder_.path();
        settings_.open_handle_wait = 500ms;
    }

    storage::testing::TempFolder folder_;
    winfsp::HostSettings settings_;
};

TEST_F(DriveHandleTest, ALetterInUseIsAMountErrorAndLeavesNoWorker) {
    // Declared before the mounts so that it outlives them: the sink they were given reports into
    // this recorder until the drive is removed.
    const shell::testing::ChangeNoticeRecorder notices;
    auto first = mount_disk_thread(testing::memory_disk(), "Q:", SnapshotPolicy{}, std::nullopt,
                                   settings_, notices.sink());
    ASSERT_TRUE(first) << mount_init_error_text(first.error());
    auto second = mount_disk_thread(testing::memory_disk(), "Q:", SnapshotPolicy{}, std::nullopt,
                                    settings_, notices.sink());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, MountError::Kind::Mount);
    EXPECT_NE(mount_init_error_text(second.error()).find(kDriveInUseCode), std::string::npos);

    // The stream is a temporary, so the file is closed at the end of this statement, before its
    // existence is checked. It also shows that the refused mount did not disturb the first drive.
    std::ofstream(folder_.path() / "Q" / "a.txt") << "fine";
    EXPECT_TRUE(std::filesystem::exists(folder_.path() / "Q" / "a.txt"));
    // Resets the handle held inside the result, which takes the drive down. It must come before
    // the comparison, as the list ends with the DriveRemoved notice.
    first->reset();
    // Both mounts share the sink, so a single DriveAdd shows that the refused one announced
    // nothing.
    EXPECT_EQ(notices.notices(), std::vector<shell::testing::ChangeNotice>(
                                     {{shell::ChangeEvent::DriveAdd, shell::kPathW, u"Q:\\"},
                                      {shell::ChangeEvent::UpdateItem, shell::kPathW, u"Q:\\a.txt"},
                                      {shell::ChangeEvent::DriveRemoved, shell::kPathW, u"Q:\\"}}));
}

TEST_F(DriveHandleTest, AReadOnlyViewShowsTheDiskAndRefusesChanges) {
    testing::ScopedLog log;
    log.switch_optional_lines(true);
    state::OpenDisk past = testing::memory_disk();
    ASSERT_TRUE(engine::disk_make_dir(past, "/Old"));
    auto view = mount_read_only_view(std::move(past), "R:", settings_);
    ASSERT_TRUE(view) << mount_init_error_text(view.error());
    EXPECT_TRUE((*view)->read_only);
    // A read-only view has no worker and its snapshot policy is off.
    EXPECT_FALSE((*view)->worker);
    EXPECT_EQ((*view)->policy.enabled, 0u);

    const auto drive = folder_.path() / "R";
    EXPECT_TRUE(std::filesystem::is_directory(drive / "Old"));
    EXPECT_LT(::open((drive / "new.txt").c_str(), O_CREAT | O_WRONLY, 0600), 0);
    // `errno` holds the reason only until another call changes it, so it is checked directly after
    // the failed open.
    EXPECT_EQ(errno, EROFS);
    view->reset();
    // The log is read after the reset because the line about the unmount is written while the view
    // is taken down.
    EXPECT_NE(log.text().find("] unmount.join: ms="), std::string::npos);
    EXPECT_NE(log.text().find(" read_only=true\n"), std::string::npos);
}

TEST_F(DriveHandleTest, AttachGivesAFinishedBackgroundSessionADriveAndANewWorker) {
    auto handle = start_background_session(testing::memory_disk(), SnapshotPolicy{});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // With no drive attached, the session's worker finalises by itself. The attach must start from
    // that finished state, so the test polls for it for up to 20 seconds.
    while (!mount_finalized_get(*handle) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(mount_finalized_get(*handle));

    ASSERT_TRUE(attach_drive(*handle, "S:", settings_));
    EXPECT_FALSE(mount_finalized_get(*handle));
    EXPECT_FALSE(handle->finalize_requested->load());
    EXPECT_EQ(handle->mount_point, "S:");
    std::ofstream(folder_.path() / "S" / "b.txt") << "attached";
    EXPECT_TRUE(std::filesystem::exists(folder_.path() / "S" / "b.txt"));
    // Gives the new worker time to finalise by mistake, as the first one did without a drive.
    // Checking at once could miss that.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(mount_finalized_get(*handle)) << "the new worker runs on";

    EXPECT_TRUE(attach_drive(*handle, "T:", settings_)) << "a second attach changes nothing";
    EXPECT_EQ(handle->mount_point, "S:");
}

// Its step holds the first worker that reaches its finalise step there until opened.
class FinaliseGate {
  public:
    FinaliseGate() = default;
    ~FinaliseGate() { open(); }
    // Not copyable, because the function returned by `step` captures `this`: the gate must stay
    // where it is and outlive every worker that may call it.
    FinaliseGate(const FinaliseGate&) = delete;
    FinaliseGate& operator=(const FinaliseGate&) = delete;

    [[nodiscard]] std::function<void()> step() {
        return [this] {
            // `exchange` returns the old value, so only the first caller goes on to wait. A later
            // worker passes straight through, and `entered_` is not set twice, which would throw.
            if (held_.exchange(true)) return;
            entered_.set_value();
            opened_.wait();
        };
    }

    bool wait_until_held() { return entered_future_.wait_for(20s) == std::future_status::ready; }
    void open() {
        // Setting a promise twice throws, so only the first call releases it. The destructor can
        // therefore call this again after the test has done so.
        if (!open_.exchange(true)) release_.set_value();
    }

  private:
    std::promise<void> entered_;
    // Members are initialised in the order they are declared, so each future must stay below the
    // promise it is taken from.
    std::future<void> entered_future_ = entered_.get_future();
    std::promise<void> release_;
    std::shared_future<void> opened_ = release_.get_future().share();
    std::atomic<bool> held_{false};
    std::atomic<bool> open_{false};
};

TEST_F(DriveHandleTest, AttachDuringTheFinaliseStepWaitsForItAndGetsANewWorker) {
    FinaliseGate gate;
    auto handle = start_background_session(testing::memory_disk(), SnapshotPolicy{}, gate.step());
    ASSERT_TRUE(gate.wait_until_held());

    // The attach runs on a thread of its own because it blocks until the gate opens, and this
    // thread is the one that opens it.
    auto attached =
        std::async(std::launch::async, [&] { return attach_drive(*handle, "U:", settings_); });
    // A timeout is the wanted result here: the attach must still be waiting while the old worker
    // stands in its finalise step.
    EXPECT_EQ(attached.wait_for(300ms), std::future_status::timeout)
        << "the attach waits for the finalise step";
    gate.open();
    ASSERT_TRUE(attached.get());
    EXPECT_FALSE(mount_finalized_get(*handle));
    EXPECT_FALSE(handle->finalize_requested->load());

    std::ofstream(folder_.path() / "U" / "c.txt") << "saved";
    // Set by hand so that there is surely something to save. Only a running worker can clear it
    // again, which the loop waits for.
    handle->dirty->store(true);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (handle->dirty->load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(handle->dirty->load()) << "a worker saves the re-attached drive's changes";
}

}  // namespace
}  // namespace velmora::mount::drive_handle_mount_test
