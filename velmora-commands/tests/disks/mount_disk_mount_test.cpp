// mount_disk as the page calls it over the bridge, on real drives: what it answers, what the
// mounted-disks table and the catalog hold afterwards, and a disk's files across an unmount and
// a second mount.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <velmora/mount/mount_services.hpp>

#include "../first_layout_state.hpp"
#include "disk_commands_fixture.hpp"

namespace velmora::commands::mount_disk_mount_test {
namespace {

using storage::testing::run_task;
using testing::failed;

// The parts of the message are separated by \x01. The literal is broken after each one because a
// hex escape swallows all hex digits that follow: written together, \x01 and the e of "err" would
// be read as one longer number.
const std::string kAlreadyMounted =
    "\x01I18N\x01"
    "err.disco.gia_montato\x01"
    "Disco già montato.";
// Here a name=value parameter stands between the key and the text, and the letter is in upper case
// even when the request used z:.
const std::string kLetterZInUse =
    "\x01I18N\x01"
    "err.disco.lettera_occupata\x01"
    "lettera=Z:\x01"
    "La lettera Z: è già in uso: scegline un'altra.";

class MountDiskMountTest : public testing::DiskCommandsMountTest {
  protected:
    // The call goes through the page, so answers are compared as JSON text: "false" for an
    // ordinary mount, "true" when the disk still awaits conversion.
    testing::Answer mount_call(const std::string& name, const std::string& drive,
                               const std::string& space_text = "local") {
        return page.call("mount_disk", {{"name", name}, {"drive", drive}, {"space", space_text}});
    }

    // Until nothing waits to be uploaded and nothing was written for the last 2 s, so that an
    // unmount closes at once.
    void wait_until_quiet(const std::string& name) {
        // A failed ASSERT in here ends only the helper; the test that called it carries on to its
        // unmount.
        const auto handle = mounted(name);
        ASSERT_TRUE(handle);
        ASSERT_TRUE(eventually([&] { return mount::pending_upload_count_locked(*handle) == 0; }));
        ASSERT_TRUE(eventually([&] { return mount::unmount_busy_state(*handle) == 0; }));
    }

    [[nodiscard]] std::string read_back(const std::filesystem::path& path) const {
        // A file that cannot be opened gives an empty string, so a missing file appears as a
        // difference in the comparison.
        std::ifstream file(path);
        return {std::istreambuf_iterator<char>(file), {}};
    }
};

TEST_F(MountDiskMountTest, AnExistingDiskMountsOnTheLetterAsked) {
    // Made in advance so that the mount meets a known name; the catalog must then be the same
    // before and after.
    ASSERT_TRUE(run_task(engine::open_disk(*space, "Disco")));
    const auto before = catalog();

    EXPECT_EQ(mount_call("Disco", "Z:"), "false");
    EXPECT_EQ(table_keys(), (std::vector<app::DiskKey>{{"local", "Disco"}}));
    EXPECT_EQ(mounted("Disco")->mount_point, "Z:");
    EXPECT_TRUE(drive_live('Z'));
    EXPECT_EQ(catalog(), before);
    EXPECT_EQ(explorer.folders(), drives({'Z'}));
    const auto lines = log_lines("mount.total");
    ASSERT_EQ(lines.size(), 1u);
    // Only the end of the line is compared; what stands before the name is left open.
    EXPECT_TRUE(lines[0].ends_with(" name=Disco drive=Z:")) << lines[0];
}

TEST_F(MountDiskMountTest, ADiskInThePreviousFormatAnswersTrueAndAwaitsItsConversion) {
    auto disk = run_task(engine::open_disk(*space, "Vecchio"));
    ASSERT_TRUE(disk);
    testing::store_first_layout(store_of("locale"), *disk);

    EXPECT_EQ(mount_call("Vecchio", "Z:"), "true");
    // An answer of "true" is not a refusal. The disk is mounted and in the table, and its mark is
    // kept under the same space and name key.
    EXPECT_TRUE(state->legacy_format_disks->with(
        [](const auto& marks) { return marks.contains(app::disk_key("local", "Vecchio")); }));
    EXPECT_EQ(table_keys(), (std::vector<app::DiskKey>{{"local", "Vecchio"}}));
}

TEST_F(MountDiskMountTest, AnUnknownNameIsCreatedInItsSpaceAndMounted) {
    // With one disk already present, the next check shows that the new one is added after it and
    // replaces nothing.
    ASSERT_TRUE(run_task(engine::open_disk(*space, "Disco")));

    EXPECT_EQ(mount_call("Nuovo", "Y:"), "false");
    EXPECT_EQ(catalog_names(), (std::vector<std::string>{"Disco", "Nuovo"}));
    EXPECT_EQ(catalog_names("cloud"), std::vector<std::string>{});
    EXPECT_EQ(table_keys(), (std::vector<app::DiskKey>{{"local", "Nuovo"}}));
    EXPECT_TRUE(drive_live('Y'));
}

TEST_F(MountDiskMountTest, AMountedDiskAndATakenLetterAreRefusedWithTheirTexts) {
    ASSERT_EQ(mount_call("Disco", "Z:", "local"), "false");
    struct Case {
        std::string name;
        std::string drive;
        std::string space;
        std::string error;
    };
    // The first two cases ask for the free letter Y, so only the disk can be the reason for the
    // refusal. The third asks for another disk on z:, which must clash with Z: despite the lower
    // case.
    const Case cases[] = {
        // Any space text other than "cloud" names the local space, so this is the same disk.
        {"Disco", "Y:", "x", kAlreadyMounted},
        {"Disco", "Y:", "local", kAlreadyMounted},
        {"Altro", "z:", "local", kLetterZInUse},
    };
    for (const Case& refused : cases) {
        EXPECT_EQ(mount_call(refused.name, refused.drive, refused.space), failed(refused.error))
            << refused.name << " " << refused.drive << " " << refused.space;
    }
    // The refusals must leave no trace: no new table entry, no drive on Y, and no second folder
    // opened.
    EXPECT_EQ(table_keys(), (std::vector<app::DiskKey>{{"local", "Disco"}}));
    EXPECT_FALSE(drive_live('Y'));
    EXPECT_EQ(explorer.folders(), drives({'Z'}));
}

TEST_F(MountDiskMountTest, AFileWrittenOnTheDriveIsThereAfterAnUnmountAndAMountAgain) {
    ASSERT_EQ(mount_call("Disco", "Z:"), "false");
    EXPECT_EQ(explorer.folders(), drives({'Z'}));
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before the wait begins.
    std::ofstream(root() / "Z" / "nota.txt") << "da rileggere";
    // Without this wait the unmount could find work still going on, and the checks that the table
    // is empty and the drive gone might run too early.
    wait_until_quiet("Disco");
    EXPECT_EQ(page.call("unmount_disk", {{"name", "Disco"}, {"space", "local"}}), "null");
    EXPECT_TRUE(table_keys().empty());
    EXPECT_FALSE(drive_live('Z'));

    ASSERT_EQ(mount_call("Disco", "Z:"), "false");
    // The drive was gone in between, so the text has to come from what the disk stored.
    EXPECT_EQ(read_back(root() / "Z" / "nota.txt"), "da rileggere");
    EXPECT_EQ(explorer.folders(), drives({'Z', 'Z'}));
    wait_until_quiet("Disco");
    ASSERT_EQ(page.call("unmount_disk", {{"name", "Disco"}, {"space", "local"}}), "null");

    // The disk is checked after it has been unmounted for the second time, when both rounds of use
    // are complete.
    const auto checked = page.call("verifica_disco", {{"name", "Disco"}, {"space", "local"}});
    ASSERT_TRUE(checked.ok) << checked.text;
    // The ordered type keeps the keys as they stand in the answer. Plain nlohmann::json would sort
    // them by name, and the check on their order would fail.
    const auto report = nlohmann::ordered_json::parse(checked.text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"recuperati", "file_incompleti", "orfani_residui",
                                              "chunk_liberati", "spazio_liberato"}));
    // Nothing recovered, nothing incomplete and no orphans left: the write and the two unmounts
    // gave the check nothing to repair. For the last two keys only their presence and place are
    // tested.
    EXPECT_EQ(report["recuperati"], 0);
    EXPECT_EQ(report["file_incompleti"], nlohmann::ordered_json::array());
    EXPECT_EQ(report["orfani_residui"], nlohmann::ordered_json::array());
}

}  // namespace
}  // namespace velmora::commands::mount_disk_mount_test
