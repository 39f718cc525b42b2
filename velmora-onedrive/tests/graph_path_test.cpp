#include "graph_path.hpp"

#include <gtest/gtest.h>

namespace velmora::onedrive::graph_path_test {
namespace {

constexpr std::string_view kBase = "https://graph.microsoft.com/v1.0";

TEST(CheckedKey, TrimsSlashesAndRefusesKeysNamingNothingOrAnotherItem) {
    EXPECT_EQ(checked_key("disks/d1/obj/ab12"), "disks/d1/obj/ab12");
    EXPECT_EQ(checked_key("///disks/d1/state//"), "disks/d1/state");
    EXPECT_EQ(checked_key("a/..b/c."), "a/..b/c.");
    for (const std::string_view key :
         {"", "/", "///", "../catalog", "disks/../../x", "a/./b", "a/.", "/../"}) {
        const storage::Result<std::string> checked = checked_key(key);
        ASSERT_FALSE(checked) << key;
        EXPECT_EQ(checked.error().kind, storage::StorageErrorKind::Backend) << key;
    }
}

TEST(ItemUrl, AddressesThePathBelowTheApplicationFolder) {
    const struct {
        std::string_view path;
        std::string_view action;
        std::string_view url;
    } cases[] = {
        {"disks/d1/obj/ab12", "content",
         "https://graph.microsoft.com/v1.0/me/drive/special/approot:/disks/d1/obj/ab12:/content"},
        {"cartella nuova/a+b~c", "createUploadSession",
         "https://graph.microsoft.com/v1.0/me/drive/special/approot:/"
         "cartella%20nuova/a%2Bb~c:/createUploadSession"},
        {"caffè:?#", "content",
         "https://graph.microsoft.com/v1.0/me/drive/special/approot:/caff%C3%A8%3A%3F%23:/content"},
        {"", "children", "https://graph.microsoft.com/v1.0/me/drive/special/approot/children"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(item_url(kBase, c.path, c.action), c.url) << c.path;
    }
}

TEST(DeleteUrl, HasNoActionWord) {
    EXPECT_EQ(delete_url(kBase, "disks/d1"),
              "https://graph.microsoft.com/v1.0/me/drive/special/approot:/disks/d1");
}

}  // namespace
}  // namespace velmora::onedrive::graph_path_test
