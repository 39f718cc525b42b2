// mount_disk, unmount_disk and verifica_disco as the page calls them over the bridge, where
// no drive needs to start: the arguments' faults, the mount's answers passed on unchanged, and
// the two entries over a disk held without a drive.

#include <gtest/gtest.h>

#include <velmora/app/operations.hpp>
#include <velmora/app/user_error.hpp>

#include "disk_commands_fixture.hpp"

namespace velmora::commands::mount_disk_test {
namespace {

using testing::failed;

class MountDiskTest : public testing::DiskCommandsTest {};

TEST_F(MountDiskTest, ADriveThatIsNoLetterFailsTheCallBeforeAnythingIsTouched) {
    // The disk is opened before the catalog is read, so the later comparison is against a catalog
    // that already reflects this open.
    ASSERT_TRUE(storage::testing::run_task(engine::open_disk(*space, "Disco")));
    const auto before = catalog();
    const std::string not_a_letter =
        "invalid args `drive` for command `mount_disk`: invalid value: string, expected a drive "
        "letter E: to Z:";
    struct Case {
        nlohmann::json args;
        std::string error;
    };
    // "D:" lies one letter below the accepted range, and "Z:\" has an accepted letter with one
    // character too many, so both the range and the whole length count. The number 26 gets a text
    // naming its own type instead of the string one.
    const Case cases[] = {
        {{{"name", "Disco"}, {"space", "local"}},
         "invalid args `drive` for command `mount_disk`: missing field `drive`"},
        {{{"name", "Disco"}, {"drive", "ZZ"}, {"space", "local"}}, not_a_letter},
        {{{"name", "Disco"}, {"drive", "D:"}, {"space", "local"}}, not_a_letter},
        {{{"name", "Disco"}, {"drive", "../x"}, {"space", "local"}}, not_a_letter},
        {{{"name", "Nuovo"}, {"drive", "Z:\\"}, {"space", "local"}}, not_a_letter},
        {{{"name", "Nuovo"}, {"drive", 26}, {"space", "local"}},
         "invalid args `drive` for command `mount_disk`: invalid type: integer, expected a drive "
         "letter E: to Z:"},
    };
    for (const Case& refused : cases) {
        EXPECT_EQ(page.call("mount_disk", refused.args), failed(refused.error))
            << refused.args.dump();
    }
    // A refused argument must leave no trace in the table of held disks, the catalog, the
    // operations, the mount log or the explorer folders.
    EXPECT_TRUE(table_keys().empty());
    EXPECT_EQ(catalog(), before);
    EXPECT_EQ(app::list_operations(*state), nlohmann::ordered_json::array());
    EXPECT_TRUE(log_lines("mount.").empty());
    EXPECT_TRUE(explorer.folders().empty());
}

TEST_F(MountDiskTest, TheMountsFailuresReachThePageUnchanged) {
    // Both spaces are taken from the session and the drive is a valid one, so the call gets past
    // its arguments and fails in the mount itself.
    state->session.session.local_space.reset();
    state->session.session.cloud.reset();
    struct Case {
        std::string space;
        std::string error;
    };
    // The space text is compared with its case: "Cloud" gets the same answer as "local", and only
    // "cloud" gets the one about the account.
    const Case cases[] = {
        {"local", "Non autenticato."},
        {"Cloud", "Non autenticato."},
        {"cloud", "Non connesso a un account Velmora."},
    };
    for (const Case& refused : cases) {
        EXPECT_EQ(
            page.call("mount_disk", {{"name", "Disco"}, {"drive", "Z:"}, {"space", refused.space}}),
            failed(refused.error))
            << refused.space;
    }
    EXPECT_TRUE(table_keys().empty());
    EXPECT_EQ(app::list_operations(*state), nlohmann::ordered_json::array());
}

TEST_F(MountDiskTest, TheUnmountAndCheckEntriesAnswerWhatTheirBodiesAnswer) {
    // The handle is kept for the whole test, and its table entry is what the calls below find.
    const auto held = hold_without_drive("Disco");
    ASSERT_TRUE(held);
    // Without a drive nothing closes, whether "force" is absent or null.
    EXPECT_EQ(page.call("unmount_disk", {{"name", "Disco"}, {"space", "local"}}), "null");
    EXPECT_EQ(page.call("unmount_disk", {{"name", "Disco"}, {"space", "x"}, {"force", nullptr}}),
              "null");
    // Both unmounts answered success, yet the entry has to remain, since a background session
    // without a drive is not theirs to end.
    EXPECT_EQ(table_keys(), (std::vector<app::DiskKey>{{"local", "Disco"}}));
    // The check refuses a disk that is still held, so this answer also depends on the entry having
    // survived the unmounts.
    EXPECT_EQ(page.call("verifica_disco", {{"name", "Disco"}, {"space", "local"}}),
              failed(app::i18n_error("err.chiudi_prima.pulizia", {},
                                     "Chiudi il disco prima di verificarlo.")));
    EXPECT_EQ(page.call("verifica_disco", {{"name", "Disco"}}),
              failed("invalid args `space` for command `verifica_disco`: missing field `space`"));
}

}  // namespace
}  // namespace velmora::commands::mount_disk_test
