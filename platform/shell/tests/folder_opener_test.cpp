/*
 * Opens two folders through the recorder's opener and expects both paths back in call order,
 * without starting a program.
 */
#include <gtest/gtest.h>

#include <velmora/shell/testing/folder_open_recorder.hpp>

namespace velmora::shell::folder_opener_test {
namespace {

TEST(FolderOpenerTest, TheRecorderReceivesTheOpenedFoldersInOrder) {
    testing::FolderOpenRecorder recorder;
    const FolderOpener open = recorder.opener();
    open("/run/drives/Z");
    open("/run/drives/Y");
    EXPECT_EQ(recorder.folders(),
              (std::vector<std::filesystem::path>{"/run/drives/Z", "/run/drives/Y"}));
}

}  // namespace
}  // namespace velmora::shell::folder_opener_test
