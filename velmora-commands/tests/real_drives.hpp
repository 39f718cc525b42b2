#pragma once
// Disks of the mount's tests (memory_disk.hpp) on real drives of this process, under a mount
// root of their own; the tests skip where /dev/fuse cannot be opened.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/winfsp/file_system.hpp>

#include "memory_disk.hpp"

namespace velmora::commands::testing {

class RealDrives : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!winfsp::FileSystem::host_available()) {
            GTEST_SKIP() << "/dev/fuse cannot be opened here: the mount tests need FUSE";
        }
        settings_.mount_root = root_.path();
        settings_.open_handle_wait = std::chrono::milliseconds(500);
    }

    // A fresh disk with its drive and worker at "X:", telling the shell through `change_notify`.
    std::unique_ptr<mount::MountHandle> mounted_at(
        const std::string& drive,
        std::shared_ptr<storage::BlobStore> store = std::make_shared<storage::MemoryStore>(),
        shell::ChangeNoticeSink change_notify = shell::change_notify) {
        auto handle = mount::mount_disk_thread(mount::testing::memory_disk(std::move(store)), drive,
                                               mount::SnapshotPolicy{}, std::nullopt, settings_,
                                               std::move(change_notify));
        EXPECT_TRUE(handle) << mount::mount_init_error_text(handle.error());
        return handle ? std::move(*handle) : nullptr;
    }

    // Where the drive "X:" shows its files.
    [[nodiscard]] std::filesystem::path drive_folder(const std::string& drive) const {
        return root_.path() / drive.substr(0, 1);
    }

    storage::testing::TempFolder root_;
    winfsp::HostSettings settings_;
};

}  // namespace velmora::commands::testing
