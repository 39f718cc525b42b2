#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <velmora/app/open_space.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/disk_access/mount_at_letter.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/shell/testing/folder_open_recorder.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "../command_page.hpp"

namespace velmora::commands::status_commands_mount_test {
namespace {

// The timing lines of the log, in order.
std::string timing_lines(const std::filesystem::path& log) {
    std::ifstream file(log);
    std::string lines;
    for (std::string line; std::getline(file, line);)
        if (line.starts_with("[timing] ")) lines += line + "\n";
    return lines;
}

// A signed-in local space whose disks mount under a temporary root, the log in the folder,
// and the program's commands on a page.
class StatusCommandsMountDeathTest : public ::testing::Test {
  protected:
    StatusCommandsMountDeathTest() {
        env.set("VELMORA_MOUNT_ROOT", (folder.path() / "unita").string());
        env.set("VELMORA_DIAG_FILE", log().string());
        auto stores = storage::open_local_backend(folder.path() / "spazio");
        EXPECT_TRUE(stores) << stores.error();
        state->session.session.local_space =
            app::open_space(std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                            stores->store, stores->backend);
        state->open_folder = explorer.opener();
    }

    std::filesystem::path log() const { return folder.path() / "diag.log"; }

    // Mounts the disk, then unmounts it; false when the mount failed.
    bool mount_and_unmount(const std::string& name, const char* drive) {
        const auto mounted = storage::testing::run_task(
            mount_at_letter(*state, name, *Drive::parse(drive), "local"));
        auto handle = state->mounts.with([&](auto& mounts) {
            auto found = mounts.extract(app::disk_key("local", name));
            return found ? std::move(found.mapped()) : nullptr;
        });
        handle.reset();
        return mounted.has_value();
    }

    storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    shell::testing::FolderOpenRecorder explorer;
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
    testing::CommandPage page{state};
};

// Stopping the verbose log is for the whole run, so it happens in a process of its own.
TEST_F(StatusCommandsMountDeathTest, AfterTheUserStopsTheLogAMountWritesNoTimingLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool first = mount_and_unmount("Prima", "X:");
            const auto stopped = page.call("log_verboso_ferma");
            const bool second = mount_and_unmount("Dopo", "Y:");
            std::fprintf(stderr, "%d %s %d\n%s", first, stopped.text.c_str(), second,
                         timing_lines(log()).c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^1 null 1\n"
        "\\[timing\\] mount\\.total [^\n]* name=Prima drive=X:\n"
        "\\[timing\\] log verboso fermato dall'utente \\(BK-24\\)\n$");
}

}  // namespace
}  // namespace velmora::commands::status_commands_mount_test
