#include <gtest/gtest.h>

#include <velmora/shell/folder_opener.hpp>

namespace velmora::shell::folder_opener_test {
namespace {

TEST(FolderOpenerTest, EveryLiveRecorderReceivesTheOpenedFoldersInOrder) {
    FolderOpenRecorder first;
    {
        FolderOpenRecorder second;
        open_folder("/run/drives/Z");
        EXPECT_EQ(second.folders(), (std::vector<std::filesystem::path>{"/run/drives/Z"}));
    }
    open_folder("/run/drives/Y");
    EXPECT_EQ(first.folders(),
              (std::vector<std::filesystem::path>{"/run/drives/Z", "/run/drives/Y"}));
}

}  // namespace
}  // namespace velmora::shell::folder_opener_test
