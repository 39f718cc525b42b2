/*
 * Checks which folder is handed to the opener for a drive, a file on a drive, a plain path and a
 * mounted view. The fixture fixes the mount root through the environment and replaces the state's
 * opener with a recorder, so each test makes its calls and then compares the recorded folders in
 * order.
 */
#include <gtest/gtest.h>

#include <velmora/app/explorer.hpp>
#include <velmora/shell/testing/folder_open_recorder.hpp>
#include <velmora/storage/testing/scoped_env.hpp>

namespace velmora::app::explorer_test {
namespace {

class ExplorerTest : public ::testing::Test {
  protected:
    ExplorerTest() {
        env_.set("VELMORA_MOUNT_ROOT", "/run/velmora-drives");
        state->open_folder = opened.opener();
    }

    shell::testing::FolderOpenRecorder opened;
    std::shared_ptr<AppState> state = new_app_state("config.json", Session{});

  private:
    storage::testing::ScopedEnv env_;
};

TEST_F(ExplorerTest, ADriveOpensAsItsFolderUnderTheMountRootAndAnyOtherPathAsItStands) {
    open_explorer(*state, "Z:");
    // The drive letter is upper-cased, so y: becomes the folder Y under the mount root.
    open_explorer(*state, "y:");
    open_explorer(*state, "/home/u/Esportati");
    EXPECT_EQ(opened.folders(),
              (std::vector<std::filesystem::path>{"/run/velmora-drives/Z", "/run/velmora-drives/Y",
                                                  "/home/u/Esportati"}));
}

TEST_F(ExplorerTest, AFileOfADriveOpensAsItsPathBelowTheDrivesFolder) {
    open_explorer(*state, "Z:\\.velmora-versioni\\00ff\\b.txt");
    // Backslashes become separators and a doubled one counts once.
    open_explorer(*state, "z:\\Doc\\\\una lettera.txt");
    // This path and the next contain .. or . as a component and open nothing, which keeps a drive
    // path from leaving its folder; the expected list therefore has two entries for four calls.
    open_explorer(*state, "Z:\\Doc\\..\\..\\segreto");
    open_explorer(*state, "Z:\\.\\a");
    EXPECT_EQ(opened.folders(), (std::vector<std::filesystem::path>{
                                    "/run/velmora-drives/Z/.velmora-versioni/00ff/b.txt",
                                    "/run/velmora-drives/Z/Doc/una lettera.txt"}));
}

TEST_F(ExplorerTest, AViewOpensOnlyWhenItIsMountedUnderItsOwnKey) {
    auto view = std::make_shared<mount::MountHandle>();
    view->mount_point = "X:";
    state->mounts.with(
        [&](auto& mounts) { mounts[view_key(ViewKind::snapshot, "local", "Disco")] = view; });
    auto own = std::make_shared<mount::MountHandle>();
    own->mount_point = "Z:";
    // Stored under the plain disk key, not a view key, so asking for a snapshot view of Altro must
    // not find it.
    state->mounts.with([&](auto& mounts) { mounts[{"local", "Altro"}] = own; });

    EXPECT_TRUE(open_view_in_explorer(*state, ViewKind::snapshot, "local", "Disco"));
    EXPECT_TRUE(open_view_in_explorer(*state, ViewKind::snapshot, "x", "Disco"))
        << "any space but the cloud's is the local one";
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
    // and the e of err is one.
    const std::string none =
        "\x01I18N\x01"
        "err.nessuna_vista\x01Nessuna visualizzazione aperta.";
    EXPECT_EQ(open_view_in_explorer(*state, ViewKind::cloud_version, "local", "Disco"),
              std::unexpected(none));
    EXPECT_EQ(open_view_in_explorer(*state, ViewKind::snapshot, "cloud", "Disco"),
              std::unexpected(none));
    EXPECT_EQ(open_view_in_explorer(*state, ViewKind::snapshot, "local", "Altro"),
              std::unexpected(none));
    // Only the two successful calls opened something; the three errors left no trace.
    EXPECT_EQ(opened.folders(), (std::vector<std::filesystem::path>{"/run/velmora-drives/X",
                                                                    "/run/velmora-drives/X"}));
}

}  // namespace
}  // namespace velmora::app::explorer_test
