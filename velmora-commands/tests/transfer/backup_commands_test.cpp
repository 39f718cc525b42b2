// The backup commands over the real WebSocket: dialogs, the written and restored folders, and
// the refusals that leave everything as it was.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <velmora/app/app_state.hpp>
#include <velmora/app/config_file.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "dialog_page.hpp"
#include "folder_tree.hpp"

namespace velmora::commands::backup_commands_test {
namespace {

namespace fs = std::filesystem;
using testing::DialogPage;
using testing::failed;

using testing::tree_of;
using testing::write_file;

std::string quoted(const fs::path& path) {
    return nlohmann::json(path.string()).dump();
}

class BackupCommandsTest : public ::testing::Test {
  protected:
    BackupCommandsTest() {
        state->session.session.space_dir = data();
        write_file(data() / "account", "conto");
        write_file(data() / "disks" / "ab12" / "state", "stato");
        fs::create_directories(data() / "disks" / "vuota");
    }

    [[nodiscard]] fs::path data() const { return folder.path() / "dati"; }
    [[nodiscard]] fs::path archive() const { return folder.path() / "velmora-backup.zip"; }

    void sign_in() {
        auto stores = storage::open_local_backend(folder.path() / "spazio");
        ASSERT_TRUE(stores) << stores.error();
        state->session.session.local_space =
            app::open_space(std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                            stores->store, stores->backend);
    }

    storage::testing::TempFolder folder;
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
    DialogPage page{state};
};

TEST_F(BackupCommandsTest, ExportThenImportRestoresTheFolderAndSwitchesToIt) {
    sign_in();  // an export works signed in
    page.answer_dialogs({archive().string()});
    EXPECT_EQ(page.call("export_backup"), quoted(archive()));
    EXPECT_TRUE(fs::exists(archive()));
    EXPECT_FALSE(fs::exists(archive().string() + ".part"));
    state->session.session.local_space.reset();

    const fs::path restored = folder.path() / "ripristino";
    page.answer_dialogs({archive().string(), restored.string()});
    EXPECT_EQ(page.call("import_backup"), quoted(restored));
    EXPECT_EQ(tree_of(restored), tree_of(data()));
    EXPECT_EQ(state->session.session.space_dir, restored);
    EXPECT_TRUE(state->session.session.local_store);
    EXPECT_EQ(app::load_config(state->config_path).space_dir, restored.string());

    ASSERT_EQ(page.dialogs().size(), 3u);
    EXPECT_EQ(page.dialogs()[0].event, "__save_dialog");
    EXPECT_EQ(page.dialogs()[0].payload,
              (nlohmann::json{{"title", "Salva il backup Velmora"},
                              {"name", "velmora-backup.zip"},
                              {"filter", {{"name", "Archivio ZIP"}, {"extensions", {"zip"}}}}}));
    EXPECT_EQ(page.dialogs()[1].event, "__open_dialog");
    EXPECT_EQ(page.dialogs()[1].payload,
              (nlohmann::json{{"title", "Scegli il backup Velmora (.zip)"},
                              {"filter", {{"name", "Archivio ZIP"}, {"extensions", {"zip"}}}}}));
    EXPECT_EQ(page.dialogs()[2].event, "__folder_dialog");
    EXPECT_EQ(page.dialogs()[2].payload,
              (nlohmann::json{{"title", "Cartella vuota dove ripristinare il backup"},
                              {"folder", nullptr}}));
}

TEST_F(BackupCommandsTest, CancelledDialogsAnswerNullAndChangeNothing) {
    EXPECT_EQ(page.call("export_backup"), "null");
    EXPECT_EQ(page.call("import_backup"), "null");
    page.answer_dialogs({archive().string(), std::nullopt});
    EXPECT_EQ(page.call("import_backup"), "null");
    EXPECT_EQ(state->session.session.space_dir, data());
    EXPECT_FALSE(fs::exists(state->config_path));
    EXPECT_EQ(page.dialogs().size(), 4u);
}

TEST_F(BackupCommandsTest, AFailedExportLeavesNoPartialFile) {
    { std::ofstream grow(data() / "grande", std::ios::binary); }
    fs::resize_file(data() / "grande", (std::uint64_t{4} << 30) + 1);
    page.answer_dialogs({archive().string()});
    EXPECT_EQ(page.call("export_backup"), failed("i/o error: Large file option has not been set"));
    EXPECT_FALSE(fs::exists(archive().string() + ".part"));
    EXPECT_FALSE(fs::exists(archive()));
}

TEST_F(BackupCommandsTest, RefusalsComeBeforeAnyDialog) {
    const std::string export_refused =
        "\x01I18N\x01"
        "err.smonta_prima.esporta\x01Smonta i dischi prima di esportare.";
    state->reclaims_active->store(1);
    EXPECT_EQ(page.call("export_backup"), failed(export_refused));
    state->reclaims_active->store(0);

    state->mounts.with([](auto& mounts) { mounts[{"local", "Disco"}] = nullptr; });
    EXPECT_EQ(page.call("export_backup"), failed(export_refused));
    EXPECT_EQ(page.call("import_backup"), failed("\x01I18N\x01"
                                                 "err.smonta_prima.importa\x01"
                                                 "Smonta i dischi prima di importare."));
    state->mounts.with([](auto& mounts) { mounts.clear(); });

    sign_in();
    EXPECT_EQ(page.call("import_backup"), failed("\x01I18N\x01"
                                                 "err.esci_prima.importa\x01"
                                                 "Esci prima di importare un backup."));
    EXPECT_TRUE(page.dialogs().empty());
}

TEST_F(BackupCommandsTest, ARestoreNeedsAnEmptyFolder) {
    page.answer_dialogs({archive().string()});
    ASSERT_EQ(page.call("export_backup"), quoted(archive()));
    const fs::path target = folder.path() / "occupata";
    write_file(target / ".nascosto", "");
    page.answer_dialogs({archive().string(), target.string()});
    EXPECT_EQ(page.call("import_backup"), failed("\x01I18N\x01"
                                                 "err.ripristino.cartella_vuota\x01"
                                                 "Scegli una cartella vuota per il ripristino."));
    EXPECT_EQ(tree_of(target), (std::map<std::string, std::string>{{".nascosto", ""}}));
    EXPECT_EQ(state->session.session.space_dir, data());
}

}  // namespace
}  // namespace velmora::commands::backup_commands_test
