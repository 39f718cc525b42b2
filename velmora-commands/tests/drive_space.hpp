#pragma once
// The fixture of the tests that start real drives: a signed-in local space on a real local back
// end in a temporary folder, drives under a temporary mount root, Explorer's requests recorded
// and timing lines in a temporary diagnostic log. Whatever is still mounted is unmounted at the
// end, before the folder goes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <expected>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/disk_access/mount_at_letter.hpp>
#include <velmora/commands/disks/unmount_disk.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/shell/testing/folder_open_recorder.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/session_expiry.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::commands::testing {

class DriveSpaceTest : public ::testing::Test {
  protected:
    using BackendWrap = std::function<std::shared_ptr<storage::StorageBackend>(
        std::shared_ptr<storage::StorageBackend>)>;

    DriveSpaceTest() {
        ::setenv("VELMORA_MOUNT_ROOT", root().c_str(), 1);
        ::setenv("VELMORA_DIAG_FILE", log_path().c_str(), 1);
        state->session.session.local_space = space;
        state->open_folder = explorer.opener();
    }
    ~DriveSpaceTest() override {
        unmount_all();
        storage::set_session_expired(false);
        ::unsetenv("VELMORA_MOUNT_ROOT");
        ::unsetenv("VELMORA_DIAG_FILE");
    }

    void unmount_all() { unmount_all(*state); }
    // Takes every handle out of the state's table and unmounts it, outside the table's lock.
    static void unmount_all(app::AppState& owner) {
        auto handles = owner.mounts.with([](auto& mounts) {
            std::vector<std::shared_ptr<mount::MountHandle>> taken;
            for (auto& [key, handle] : mounts) taken.push_back(std::move(handle));
            mounts.clear();
            return taken;
        });
        handles.clear();
    }

    [[nodiscard]] std::filesystem::path root() const { return folder.path() / "unita"; }
    [[nodiscard]] std::filesystem::path log_path() const { return folder.path() / "diag.log"; }
    [[nodiscard]] std::filesystem::path spaces() const { return folder.path() / "spazi"; }

    // A space on a local back end of its own (seen through `wrap` when given) and its store.
    std::shared_ptr<engine::Space> make_space(const std::string& name,
                                              const BackendWrap& wrap = {}) {
        auto stores = storage::open_local_backend(spaces() / name);
        EXPECT_TRUE(stores) << stores.error();
        stores_[name] = stores->store;
        return app::open_space(
            std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()), stores->store,
            wrap ? wrap(stores->backend) : stores->backend);
    }
    [[nodiscard]] storage::BlobStore& store_of(const std::string& name) { return *stores_[name]; }

    std::expected<bool, std::string> mount(const std::string& name, const std::string& drive,
                                           const std::string& space_text = "local") {
        return storage::testing::run_task(
            mount_at_letter(*state, name, *Drive::parse(drive), space_text));
    }

    std::shared_ptr<mount::MountHandle> mounted(const std::string& name,
                                                const std::string& space_text = "local") {
        return state->mounts.with([&](auto& mounts) -> std::shared_ptr<mount::MountHandle> {
            const auto found = mounts.find(app::disk_key(space_text, name));
            return found == mounts.end() ? nullptr : found->second;
        });
    }

    // Whether the drive's folder is a mount point now.
    [[nodiscard]] bool drive_live(char letter) const {
        struct stat drive {};
        struct stat parent {};
        const auto drive_folder = root() / std::string(1, letter);
        return ::stat(drive_folder.c_str(), &drive) == 0 && ::stat(root().c_str(), &parent) == 0 &&
               drive.st_dev != parent.st_dev;
    }

    // The log's "[timing] " lines that begin with `event`.
    [[nodiscard]] std::vector<std::string> log_lines(const std::string& event) const {
        std::ifstream log(log_path());
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);) {
            if (line.starts_with("[timing] " + event)) lines.push_back(line);
        }
        return lines;
    }

    // The folders of the drives, as Explorer's requests name them.
    [[nodiscard]] std::vector<std::filesystem::path> drives(
        std::initializer_list<char> letters) const {
        std::vector<std::filesystem::path> folders;
        for (char letter : letters) folders.push_back(root() / std::string(1, letter));
        return folders;
    }

    storage::testing::TempFolder folder;
    shell::testing::FolderOpenRecorder explorer;
    std::map<std::string, std::shared_ptr<storage::BlobStore>> stores_;
    std::shared_ptr<const engine::Space> space = make_space("locale");
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
};

}  // namespace velmora::commands::testing
