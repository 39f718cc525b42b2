/*
 * Checks which drive letters are offered as free and which folder is opened for a mounted disk,
 * without mounting anything. The fixture writes bare handles into the mount table and creates
 * entries under a temporary mount root; the free letters depend on both. Opening a folder is
 * recorded instead of carried out. The last test asks for the letters through a running app and
 * compares the JSON text.
 */
#include <gtest/gtest.h>

#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disks/drive_letters.hpp>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/desktop/testing/running_app.hpp>
#include <velmora/shell/testing/folder_open_recorder.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::commands::drive_letters_test {
namespace {

const std::string kNotMounted = app::i18n_error("err.disco.non_montato", {}, "Disco non montato.");

// letters("W", "XZ") gives W: and Y:. `from` must hold at least one character, since its first is
// read without a check.
std::vector<std::string> letters(std::string_view from, std::string_view without = "") {
    std::vector<std::string> drives;
    for (char letter = from[0]; letter <= 'Z'; ++letter) {
        if (!without.contains(letter)) drives.push_back(std::string{letter, ':'});
    }
    return drives;
}

class DriveLettersTest : public ::testing::Test {
  protected:
    DriveLettersTest() {
        std::filesystem::create_directories(root());
        env.set("VELMORA_MOUNT_ROOT", root().string());
        state->open_folder = explorer.opener();
    }
    ~DriveLettersTest() override {
        // Runs before the members are destroyed, so the handles go while the mount root and its
        // variable still exist.
        state->mounts.with([](auto& mounts) { mounts.clear(); });
    }

    [[nodiscard]] std::filesystem::path root() const { return folder.path() / "unita"; }

    // An entry whose drive is gone while the disk stays in the table (a deferred closing), or
    // one that never had a drive when `mount_point` is empty.
    void hold(const std::string& space_text, const std::string& name,
              const std::string& mount_point) {
        // A default handle with only its letter set is enough here. Holding the same space and
        // name again replaces the earlier handle.
        auto handle = std::make_shared<mount::MountHandle>();
        handle->mount_point = mount_point;
        state->mounts.with(
            [&](auto& mounts) { mounts[app::disk_key(space_text, name)] = std::move(handle); });
    }
    void release(const std::string& space_text, const std::string& name) {
        state->mounts.with([&](auto& mounts) { mounts.erase(app::disk_key(space_text, name)); });
    }

    storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    shell::testing::FolderOpenRecorder explorer;
    // Declared last and so destroyed first: it keeps the opener taken from `explorer`, which has
    // to outlive it.
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
};

TEST_F(DriveLettersTest, TheFreeLettersAreThoseNoEntryHoldsAndTheSystemLeavesFree) {
    EXPECT_EQ(free_drives(*state, root()), letters("E"));
    // E to Z makes 22 letters. The number is written out so that a mistake in letters() cannot
    // hide on both sides of the comparison above.
    EXPECT_EQ(free_drives(*state, root()).size(), 22u);

    // A lower-case z: must still take Z, a cloud disk takes its letter from the same set as a
    // local one, and an empty mount point takes none.
    hold("local", "Minuscola", "z:");
    hold("cloud", "In chiusura", "X:");
    hold("local", "Sfondo", "");
    // A link that points to itself exists but cannot be followed. W must count as taken all the
    // same, while the plain folder V leaves its letter free.
    std::filesystem::create_directory_symlink(root() / "W", root() / "W");
    std::filesystem::create_directory(root() / "V");  // a plain folder left behind
    EXPECT_EQ(free_drives(*state, root()), letters("E", "WXZ"));

    release("cloud", "In chiusura");
    EXPECT_EQ(free_drives(*state, root()), letters("E", "WZ"));
}

TEST_F(DriveLettersTest, ExplorerOpensOnlyADriveTheDiskHasInItsOwnSpace) {
    // The name exists only in the cloud space at this point, so a lookup that ignored the space
    // would wrongly open Y.
    hold("cloud", "Uno", "Y:");
    EXPECT_EQ(open_in_explorer(*state, "local", "Uno"), std::unexpected(kNotMounted));
    hold("local", "Vuoto", "");
    EXPECT_EQ(open_in_explorer(*state, "local", "Vuoto"), std::unexpected(kNotMounted));
    EXPECT_TRUE(explorer.folders().empty());

    hold("local", "Uno", "X:");
    EXPECT_EQ(open_in_explorer(*state, "local", "Uno"), (std::expected<void, std::string>{}));
    // A space text that is not known falls to the local disk and opens X a second time; "cloud"
    // then reaches the disk of the same name on Y.
    EXPECT_EQ(open_in_explorer(*state, "qualsiasi", "Uno"), (std::expected<void, std::string>{}));
    EXPECT_EQ(open_in_explorer(*state, "cloud", "Uno"), (std::expected<void, std::string>{}));
    EXPECT_EQ(explorer.folders(),
              (std::vector<std::filesystem::path>{root() / "X", root() / "X", root() / "Y"}));
}

TEST_F(DriveLettersTest, OverTheBridgeTheLettersAreAListUnderTheDrivesRoot) {
    hold("local", "Uno", "E:");
    desktop::Builder builder;
    // The app shares the state of the fixture, which is how the command sees the letter held
    // above.
    builder.manage(state).invoke_handler(invoke_handler);
    desktop::testing::RunningApp run(std::move(builder));
    desktop::testing::Page page(run.port(), run.token());
    page.send_text(R"({"id":1,"cmd":"free_drives","args":{}})");
    std::optional<std::string> answer = page.next_text();
    while (answer && answer->find("__window") != std::string::npos) answer = page.next_text();
    ASSERT_TRUE(answer);
    // E is held, so the list starts at F. Comparing raw text also fixes the order of the fields.
    EXPECT_EQ(*answer, R"({"id":1,"ok":true,"value":)" + nlohmann::json(letters("F")).dump() + "}");
}

}  // namespace
}  // namespace velmora::commands::drive_letters_test
