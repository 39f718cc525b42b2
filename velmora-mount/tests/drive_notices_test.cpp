/*
 * Checks that the drive's notices reach the sink in the order of the calls, each with a Windows
 * path built from the drive letter and the drive's own slash-separated path.
 */
#include <gtest/gtest.h>

#include <velmora/mount/drive_notices.hpp>
#include <velmora/shell/testing/change_notice_recorder.hpp>

namespace velmora::mount::drive_notices_test {
namespace {

using shell::ChangeEvent;
using shell::testing::ChangeNotice;

TEST(DriveNotices, TellTheShellWithWindowsPaths) {
    const shell::testing::ChangeNoticeRecorder recorder;
    const shell::ChangeNoticeSink sink = recorder.sink();
    notify_drive_added(sink, "X:");
    notify_item_updated(sink, "X:", "/a/b.txt");
    notify_item_updated(sink, "X:", "/");
    notify_drive_removed(sink, "X:");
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
