// A cloud version view on a real drive: the disk as an older version of its state left it,
// read through the space's default back end since its entry lists none.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <velmora/app/view_key.hpp>
#include <velmora/winfsp/file_system.hpp>

#include "cloud_history_space.hpp"

namespace velmora::commands::cloud_version_views_mount_test {
namespace {

using nlohmann::json;

// Opened in binary, so the bytes compared are the ones on the drive. A file that cannot be opened
// gives an empty string and no error, which then fails the comparison with the expected text.
std::string content_of(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class CloudVersionViewsMountTest : public testing::CloudHistoryTest {
  protected:
    // A skip raised in SetUp keeps the test body from running, but the fixture's constructor has
    // already run by then.
    void SetUp() override {
        if (!winfsp::FileSystem::host_available()) {
            GTEST_SKIP() << "/dev/fuse cannot be opened here: the mount tests need FUSE";
        }
    }
};

TEST_F(CloudVersionViewsMountTest, TheViewShowsTheOlderContentUntilItCloses) {
    create_cloud_disk("Nuvola");
    store_files("Nuvola", {{"/a.txt", "prima"}});
    // Read between the two stores, so the last stamp is that of the state where a.txt holds
    // "prima". Taken after the second store it would name the state with "dopo" and b.txt.
    const std::uint64_t older = stamps("Nuvola").back();
    store_files("Nuvola", {{"/a.txt", "dopo"}, {"/b.txt", "nuovo"}});
    ASSERT_TRUE(catalog("cloud").at(0).backends.empty());

    const json disk = {{"name", "Nuvola"}, {"space", "cloud"}};
    json args = disk;
    args["at"] = older;
    // Page answers are JSON text, so the expected drive is dumped too and carries its quotes.
    ASSERT_EQ(page.call("cloud_view_disk_version", args), json("Z:").dump());
    EXPECT_EQ(content_of(root() / "Z" / "a.txt"), "prima");
    EXPECT_FALSE(std::filesystem::exists(root() / "Z" / "b.txt"));
    EXPECT_EQ(explorer.folders(), drives({'Z'}));
    // The comparison is on text, so key order counts: ordered_json keeps "drive" before "at",
    // where plain json would sort "at" first.
    EXPECT_EQ(page.call("cloud_disk_version_view_open", disk),
              nlohmann::ordered_json({{"drive", "Z:"}, {"at", older}}).dump());
    EXPECT_EQ(page.call("snapshot_view_status", disk), "null") << "no snapshot view";

    EXPECT_EQ(page.call("cloud_close_disk_version_view", disk), "null");
    EXPECT_TRUE(table_keys().empty());
    EXPECT_FALSE(std::filesystem::exists(root() / "Z" / "a.txt"));
    EXPECT_EQ(page.call("cloud_disk_version_view_open", disk), "null");
}

}  // namespace
}  // namespace velmora::commands::cloud_version_views_mount_test
