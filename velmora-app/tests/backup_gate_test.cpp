/*
 * Checks how local disk changes and a backup walk keep each other out through the AppState they
 * share. A successful begin call gives a hold, and its side of the gate stays taken until that
 * hold is destroyed, so the tests end holds with scopes and reset().
 */
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <velmora/app/backup_gate.hpp>

namespace velmora::app::backup_gate_test {
namespace {

constexpr std::string_view kRefused =
    "\x01I18N\x01"
    "err.backup.in_corso\x01"
    "Backup in corso: attendi che finisca, poi riprova.";

class BackupGateTest : public ::testing::Test {
  protected:
    std::shared_ptr<AppState> state = new_app_state("config.json", Session{});
};

TEST_F(BackupGateTest, AChangeUnderWayKeepsTheBackupOutUntilItEnds) {
    {
        auto first = begin_disk_change(*state, "local");
        auto second = begin_disk_change(*state, "qualsiasi");  // any text but "cloud" is local
        ASSERT_TRUE(first && second);
        // Moving the hold into an optional lets reset() end the first change early. Of two changes
        // one is then left, which is enough to refuse the walk.
        std::optional<GateHold> moved(std::move(*first));
        EXPECT_FALSE(begin_backup_walk(*state));
        moved.reset();
        EXPECT_FALSE(begin_backup_walk(*state)) << "the second change is still under way";
    }  // the moved-from hold gives back nothing of its own
    EXPECT_TRUE(begin_backup_walk(*state));
}

TEST_F(BackupGateTest, AWalkingBackupRefusesLocalChangesAndAnotherBackup) {
    {
        auto walk = begin_backup_walk(*state);
        ASSERT_TRUE(walk);
        const auto local = begin_disk_change(*state, "local");
        ASSERT_FALSE(local);
        EXPECT_EQ(local.error(), kRefused);
        EXPECT_FALSE(begin_backup_walk(*state));
        EXPECT_TRUE(begin_disk_change(*state, "cloud")) << "the cloud's disks live elsewhere";
    }
    // The walk's hold went with its scope, so local changes are accepted again.
    EXPECT_TRUE(begin_disk_change(*state, "local"));
}

}  // namespace
}  // namespace velmora::app::backup_gate_test
