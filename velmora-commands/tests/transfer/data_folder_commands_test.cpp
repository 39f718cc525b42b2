// The data folder's commands over the real WebSocket.

#include <gtest/gtest.h>

#include <velmora/app/app_state.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "dialog_page.hpp"

namespace velmora::commands::data_folder_commands_test {
namespace {

using testing::DialogPage;

class DataFolderCommandsTest : public ::testing::Test {
  protected:
    DataFolderCommandsTest() { state->session.session.space_dir = folder.path() / "dati"; }

    storage::testing::TempFolder folder;
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
    DialogPage page{state};
};

TEST_F(DataFolderCommandsTest, SpaceDirIsTheSessionsFolder) {
    EXPECT_EQ(page.call("space_dir"), nlohmann::json((folder.path() / "dati").string()).dump());
}

TEST_F(DataFolderCommandsTest, PickSpaceDirStartsInTheDataFolderAndIssuesTheChoice) {
    page.answer_dialogs({"/altrove/dati", std::nullopt});
    EXPECT_EQ(page.call("pick_space_dir"), "\"/altrove/dati\"");
    EXPECT_EQ(page.call("pick_space_dir"), "null");

    ASSERT_EQ(page.dialogs().size(), 2u);
    EXPECT_EQ(page.dialogs()[0].event, "__folder_dialog");
    EXPECT_EQ(page.dialogs()[0].payload,
              (nlohmann::json{{"title", "Scegli la cartella dello spazio dati Velmora"},
                              {"folder", (folder.path() / "dati").string()}}));
    EXPECT_TRUE(state->issued_paths->issued("/altrove/dati"));
    EXPECT_FALSE(state->issued_paths->issued("/altrove/dati/"));
}

TEST(DataFolderCommandsNoFolderTest, PickSpaceDirWithoutAFolderNamesNoStart) {
    storage::testing::TempFolder folder;
    auto state = app::new_app_state(folder.path() / "config.json", app::Session{});
    DialogPage page{state};
    EXPECT_EQ(page.call("pick_space_dir"), "null");
    ASSERT_EQ(page.dialogs().size(), 1u);
    EXPECT_EQ(page.dialogs()[0].payload.at("folder"), nullptr);
}

}  // namespace
}  // namespace velmora::commands::data_folder_commands_test
