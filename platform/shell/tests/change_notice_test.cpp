/*
 * Sends change notices through two sinks of one recorder and reads them back from its single list,
 * then checks that the free function change_notify leaves a new recorder empty.
 */
#include <gtest/gtest.h>

#include <velmora/shell/change_notice.hpp>
#include <velmora/shell/testing/change_notice_recorder.hpp>

namespace velmora::shell::change_notice_test {
namespace {

using testing::ChangeNotice;
using testing::ChangeNoticeRecorder;

TEST(ChangeNotice, TheRecorderKeepsWhatEachOfItsSinksIsGivenInOrder) {
    ChangeNoticeRecorder recorder;
    const ChangeNoticeSink first = recorder.sink();
    const ChangeNoticeSink second = recorder.sink();
    // The calls alternate between the sinks, first, second, first, so the expected list holds only
    // if both append to the same record in call order; a list kept per sink would group them
    // differently.
    first(ChangeEvent::DriveAdd, kPathW, u"X:\\");
    second(ChangeEvent::UpdateItem, kPathW, u"X:\\a\\b.txt");
    first(ChangeEvent::AssocChanged, 0, u"");

    EXPECT_EQ(recorder.notices(), (std::vector<ChangeNotice>{
                                      {ChangeEvent::DriveAdd, kPathW, u"X:\\"},
                                      {ChangeEvent::UpdateItem, kPathW, u"X:\\a\\b.txt"},
                                      {ChangeEvent::AssocChanged, 0, u""},
                                  }));
}

TEST(ChangeNotice, TheShellsOwnReachesNoRecorder) {
    ChangeNoticeRecorder recorder;
    change_notify(ChangeEvent::DriveRemoved, kPathW, u"X:\\");
    EXPECT_TRUE(recorder.notices().empty());
}

}  // namespace
}  // namespace velmora::shell::change_notice_test
