// The snapshot commands over the real WebSocket bridge on a local disk mounted at a real drive.

#include <gtest/gtest.h>

#include <set>
#include <velmora/app/user_error.hpp>

#include "../command_page.hpp"
#include "../drive_space.hpp"

namespace velmora::commands::snapshot_commands_mount_test {
namespace {

using commands::testing::failed;

// Follows one snapshot through a real mount: it is taken while the disk is at its drive, and
// deleting or restoring it is refused until the disk is unmounted. The fixture's constructor
// mounts the disk, and page.call sends each command with kDisk's arguments. The steps build on
// each other, since snapshot 1 from the mounted disk is the one restored and deleted afterwards.
const nlohmann::json kDisk = {{"name", "Disco"}, {"space", "local"}};

// The arguments come in by value, so the shared kDisk is copied and never gains the added key.
nlohmann::json with(nlohmann::json args, const std::string& key, nlohmann::json value) {
    args[key] = std::move(value);
    return args;
}

// The disk "Disco" mounted at X: in the signed-in local space.
class SnapshotCommandsMountTest : public commands::testing::DriveSpaceTest {
  protected:
    SnapshotCommandsMountTest() { EXPECT_EQ(mount("Disco", "X:"), false); }

    commands::testing::CommandPage page{state};
};

TEST_F(SnapshotCommandsMountTest, AMountedDiskIsSnapshottedLiveAndItsSnapshotsChangedOnceClosed) {
    const auto taken = page.call("snapshot_create", with(kDisk, "label", "sul disco"));
    ASSERT_TRUE(taken.ok) << taken.text;
    EXPECT_EQ(nlohmann::json::parse(taken.text)["seq"], 1);
    EXPECT_EQ(page.call("snapshot_would_duplicate", kDisk), "1");

    const std::string refusal =
        app::i18n_error("err.smonta_prima.cestino", {}, "Smonta il disco per gestire il cestino.");
    for (const char* command : {"snapshot_delete", "snapshot_restore"}) {
        EXPECT_EQ(page.call(command, with(kDisk, "seq", 1)), failed(refusal)) << command;
    }

    ASSERT_EQ(page.call("unmount_disk", kDisk), "null");
    EXPECT_EQ(page.call("snapshot_restore", with(kDisk, "seq", 1)), "null");
    // A set keeps the check independent of the list's order. The label "Prima di un ripristino"
    // belongs to the safety snapshot that the restore took first.
    std::set<std::string> labels;
    for (const auto& snapshot : nlohmann::json::parse(page.call("snapshot_list", kDisk).text))
        labels.insert(snapshot["label"]);
    EXPECT_EQ(labels, (std::set<std::string>{"Prima di un ripristino", "sul disco"}));
    const auto deleted = page.call("snapshot_delete", with(kDisk, "seq", 1));
    ASSERT_TRUE(deleted.ok) << deleted.text;
    // The files never changed, so the safety snapshot, number 2, still matches them after number 1
    // is gone.
    EXPECT_EQ(page.call("snapshot_would_duplicate", kDisk), "2");
}

}  // namespace
}  // namespace velmora::commands::snapshot_commands_mount_test
