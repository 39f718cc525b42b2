/*
 * Checks what quitting from the tray does while a disk is still in use: the window comes back and
 * the page gets an event saying what is in the way. The fixture hides the window first, so that a
 * visible one can only be the quit's doing.
 */
#include <gtest/gtest.h>

#include "page_frames.hpp"
#include "running_shell.hpp"
#include "writing_disk.hpp"

namespace velmora::app::tray_quit_test {
namespace {

using testing::event;
using testing::events_until_quiet;

// The tray's "quit" with a disk in the mounts table and the window hidden.
class TrayQuitTest : public ::testing::Test {
  protected:
    TrayQuitTest() {
        shell.on_main([](desktop::App& app) {
            app.window("main")->hide();
            return 0;
        });
    }

    void tray_quit() { page.call(1, "__tray_menu", {{"id", "quit"}}); }

    bool window_visible() {
        return shell.on_main([](desktop::App& app) { return app.window("main")->view().visible; });
    }

    // The page and the disk are built from the running shell, so the shell must be declared before
    // them.
    testing::RunningShell shell;
    desktop::testing::Page page{shell.port(), shell.token()};
    testing::WritingDisk disk{shell.state()};
};

TEST_F(TrayQuitTest, CopiesInProgressShowTheWindowAndSendTheirCount) {
    // Opened and written, these files count as copies in progress: two paths, hence the 2 in the
    // event.
    for (const char* path : {"/a.bin", "/b.bin"}) disk.write(disk.open(path));
    tray_quit();
    EXPECT_EQ(events_until_quiet(page),
              std::vector<nlohmann::json>{event("quit-copia-in-corso", 2)});
    EXPECT_TRUE(window_visible()) << "and the run goes on";
}

TEST_F(TrayQuitTest, OnlyAFileOpenForWritingSendsTheOpenFiles) {
    // Opened but not written to, so the file is reported by name, with null for the seconds since
    // its last write.
    disk.open("/nota.txt");
    tray_quit();
    const nlohmann::json files = nlohmann::json::array(
        {{{"nome", "nota.txt"}, {"fermo_da_secondi", nullptr}, {"nato_in_sessione", true}}});
    EXPECT_EQ(events_until_quiet(page),
              std::vector<nlohmann::json>{event("quit-file-aperti", files)});
    EXPECT_TRUE(window_visible());
}

TEST_F(TrayQuitTest, TheOpenFileRecordsKeepTheirKeysInOrderOnTheWire) {
    disk.open("/nota.txt");
    tray_quit();
    // Compared as raw text, because comparing parsed objects ignores the order of keys. A plain
    // nlohmann::json object sorts them and would put "fermo_da_secondi" before "nome".
    EXPECT_EQ(testing::next_event_text(page),
              R"({"event":"quit-file-aperti","payload":[)"
              R"({"nome":"nota.txt","fermo_da_secondi":null,"nato_in_sessione":true}]})");
}

}  // namespace
}  // namespace velmora::app::tray_quit_test
