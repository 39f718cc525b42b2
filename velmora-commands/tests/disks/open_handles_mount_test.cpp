// The handles writing now on every live drive, over real drives.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/disks/open_handles.hpp>
#include <velmora/mount/mount_services.hpp>

#include "../real_drives.hpp"
#include "state_writes.hpp"

namespace velmora::commands::open_handles_mount_test {
namespace {

class OpenHandlesTest : public testing::RealDrives {
  protected:
    void TearDown() override {
        // The descriptors go first, so this fixture has no file open on a drive when the table
        // drops its handles.
        for (const int fd : open_) ::close(fd);
        if (state_) state_->mounts.with([](auto& mounts) { mounts.clear(); });
    }

    // A file created on the drive and written once, its descriptor kept open.
    void writing(const std::string& drive, const std::string& name) {
        const int fd =
            ::open((drive_folder(drive) / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << name;
        open_.push_back(fd);
        ASSERT_EQ(::write(fd, "x", 1), 1);
    }

    std::shared_ptr<app::AppState> state_ = app::new_app_state("config.json", app::Session{});
    std::vector<int> open_;
};

std::vector<std::string> paths_of(const std::vector<fs::OpenHandleReport>& handles) {
    std::vector<std::string> paths;
    for (const auto& handle : handles) paths.push_back(handle.path);
    return paths;
}

// The disks get file names that would sort differently across disks than within one, which shows
// where the ordering applies.
TEST_F(OpenHandlesTest, EachLiveDiskGivesItsHandlesInItsOwnOrderAndAClosingOneNone) {
    std::shared_ptr<mount::MountHandle> first = mounted_at("Q:");
    std::shared_ptr<mount::MountHandle> second = mounted_at("R:");
    std::shared_ptr<mount::MountHandle> closing = mounted_at("S:");
    ASSERT_TRUE(first && second && closing);
    mount::release_drive(std::move(*closing->host));
    closing->host.reset();
    // S: has no drive any more, so its file is created and written directly on the file system
    // object, past the system's calls.
    const std::uint64_t held = mount::testing::create_writable(*closing->fs, "/chiusura.txt");
    mount::testing::write_at(*closing->fs, held, 0, "ancora");
    state_->mounts.with([&](auto& mounts) {
        mounts[{"local", "A"}] = first;
        mounts[{"local", "B"}] = second;
        mounts[{"local", "C"}] = closing;
    });

    // "z2" is opened before "z1" but must be listed after it, so the order within a disk is not
    // that of opening. "a1" still comes last because it is on the second disk: the lists are
    // joined, not sorted together.
    writing("Q:", "z2.txt");
    writing("Q:", "z1.txt");
    writing("R:", "a1.txt");
    const auto handles = all_open_handles(*state_);
    EXPECT_EQ(paths_of(handles), (std::vector<std::string>{"/z1.txt", "/z2.txt", "/a1.txt"}));
    for (const auto& handle : handles) {
        EXPECT_TRUE(handle.writable) << handle.path;
        EXPECT_EQ(handle.extension, "txt");
        // The size is the single byte that writing() put into each file.
        EXPECT_EQ(handle.size, 1u);
    }
    // Without this check the closing disk could be missing from the list merely because it had no
    // handle to give.
    EXPECT_EQ(paths_of(mount::open_handle_list_locked(*closing)),
              std::vector<std::string>{"/chiusura.txt"})
        << "the closing disk still holds its handle";
    // TearDown closes only the descriptors in open_, and this handle is not one of them.
    mount::testing::close_handle(*closing->fs, held);
}

TEST_F(OpenHandlesTest, NothingMountedGivesNoHandles) {
    EXPECT_TRUE(all_open_handles(*state_).empty());
}

}  // namespace
}  // namespace velmora::commands::open_handles_mount_test
