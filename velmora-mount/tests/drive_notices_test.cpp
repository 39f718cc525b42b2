#include <gtest/gtest.h>

#include <velmora/mount/drive_notices.hpp>
#include <velmora/shell/change_notice.hpp>

namespace velmora::mount::drive_notices_test {
namespace {

using shell::ChangeEvent;
using shell::ChangeNotice;

TEST(DriveNotices, TellTheShellWithWindowsPaths) {
    shell::ChangeNoticeRecorder recorder;
    notify_drive_added("X:");
    notify_item_updated("X:", "/a/b.txt");
    notify_item_updated("X:", "/");
    notify_drive_removed("X:");
    const std::vector<ChangeNotice> expected = {
        {ChangeEvent::DriveAdd, shell::kPathW, u"X:\\"},
        {ChangeEvent::UpdateItem, shell::kPathW, u"X:\\a\\b.txt"},
        {ChangeEvent::UpdateItem, shell::kPathW, u"X:\\"},
        {ChangeEvent::DriveRemoved, shell::kPathW, u"X:\\"},
    };
    EXPECT_EQ(recorder.notices(), expected);
}

}  // namespace
}  // namespace velmora::mount::drive_notices_test
