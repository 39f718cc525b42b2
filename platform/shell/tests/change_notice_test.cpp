#include <gtest/gtest.h>

#include <velmora/shell/change_notice.hpp>

namespace velmora::shell::change_notice_test {
namespace {

TEST(ChangeNotice, ReachesEveryLiveRecorderInOrder) {
    ChangeNoticeRecorder first;
    change_notify(ChangeEvent::DriveAdd, kPathW, u"X:\\");
    ChangeNoticeRecorder second;
    change_notify(ChangeEvent::UpdateItem, kPathW, u"X:\\a\\b.txt");

    const std::vector<ChangeNotice> both = {{ChangeEvent::DriveAdd, kPathW, u"X:\\"},
                                            {ChangeEvent::UpdateItem, kPathW, u"X:\\a\\b.txt"}};
    EXPECT_EQ(first.notices(), both);
    EXPECT_EQ(second.notices(),
              std::vector<ChangeNotice>({{ChangeEvent::UpdateItem, kPathW, u"X:\\a\\b.txt"}}));
}

TEST(ChangeNotice, WithoutRecordersIsDropped) {
    change_notify(ChangeEvent::DriveRemoved, kPathW, u"X:\\");
    ChangeNoticeRecorder late;
    EXPECT_TRUE(late.notices().empty());
}

}  // namespace
}  // namespace velmora::shell::change_notice_test
