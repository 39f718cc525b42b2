#pragma once
// The fixture that the disk and the history commands' tests share. On top of DriveSpaceTest (a
// signed-in local space on a local back end in a temporary folder, drives under a temporary
// mount root, Explorer's requests recorded, the diagnostic log's timing lines read back) it
// holds:
//   - the application state served over the real WebSocket bridge to one page, which carries
//     the run's token (`page`);
//   - a cloud space on the fake account service on 127.0.0.1, started and stopped with the
//     fixture and signed in, online (`cloud`); a test may sign in again offline, or end the
//     cloud session;
//   - readers of a space's catalog, and a bounded wait.
// Where no drive can start, a test that needs a disk in the mounted-disks table holds one there
// without a drive (hold_without_drive). Tests that start drives use DiskCommandsMountTest, in
// *_mount_test.cpp files: it skips where /dev/fuse cannot be opened.
//
// At the end the run stops first, so no command is still at work (and its threads have ended)
// when every mount is released; that happens while the fake service still answers, so a cloud
// disk's last save reaches it, and the cloud session ends before the service stops.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <velmora/app/space_choice.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/winfsp/file_system.hpp>

#include "../command_page.hpp"
#include "../drive_space.hpp"
#include "cloud_space.hpp"

namespace velmora::commands::testing {

class DiskCommandsTest : public DriveSpaceTest {
  protected:
    DiskCommandsTest() { cloud.sign_in(*state); }
    ~DiskCommandsTest() override {
        page.stop();
        unmount_all();
        state->session.session.cloud.reset();
    }

    // The space a command's space text chooses: exactly "cloud" the cloud one, else the local.
    [[nodiscard]] const engine::Space& space_of(const std::string& space_text) const {
        if (app::canonical_space(space_text) == app::kCloudSpace) return *cloud.space;
        return *space;
    }

    // Every entry of the space's stored catalog, in stored order.
    [[nodiscard]] std::vector<state::DiskEntry> catalog(
        const std::string& space_text = "local") const {
        auto entries =
            storage::testing::run_task(state::load_disk_catalog(space_of(space_text).records()));
        EXPECT_TRUE(entries) << entries.error().message();
        return entries ? std::move(*entries) : std::vector<state::DiskEntry>{};
    }

    [[nodiscard]] std::vector<std::string> catalog_names(
        const std::string& space_text = "local") const {
        std::vector<std::string> names;
        for (const auto& entry : catalog(space_text)) names.push_back(entry.name);
        return names;
    }

    // The disk (made when its space has none of that name) in the mounted-disks table under
    // (space, name) without a drive, as a background session holds it.
    std::shared_ptr<mount::MountHandle> hold_without_drive(
        const std::string& name, const std::string& space_text = "local") {
        auto disk = storage::testing::run_task(engine::open_disk(space_of(space_text), name));
        EXPECT_TRUE(disk) << disk.error().message();
        if (!disk) return nullptr;
        std::shared_ptr<mount::MountHandle> handle =
            mount::start_background_session(std::move(*disk), mount::SnapshotPolicy{});
        state->mounts.with([&](auto& mounts) { mounts[app::disk_key(space_text, name)] = handle; });
        return handle;
    }

    // The keys of the mounted-disks table, in order.
    [[nodiscard]] std::vector<app::DiskKey> table_keys() {
        return state->mounts.with([](const auto& mounts) {
            std::vector<app::DiskKey> keys;
            for (const auto& [key, handle] : mounts) keys.push_back(key);
            return keys;
        });
    }

    // Whether `holds` comes true within `deadline`, looked at every 20 ms.
    static bool eventually(const std::function<bool()>& holds,
                           std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        const auto give_up = std::chrono::steady_clock::now() + deadline;
        while (!holds() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return holds();
    }

    CloudSpace cloud;
    CommandPage page{state};
};

class DiskCommandsMountTest : public DiskCommandsTest {
  protected:
    void SetUp() override {
        if (!winfsp::FileSystem::host_available()) {
            GTEST_SKIP() << "/dev/fuse cannot be opened here: the mount tests need FUSE";
        }
    }
};

}  // namespace velmora::commands::testing
