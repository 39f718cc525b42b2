/*
 * Pins how storage keys and prefixes turn into Dropbox paths, where slashes decide between an
 * object, a whole folder and a partial name.
 */
#include "dropbox_path.hpp"

#include <gtest/gtest.h>

namespace velmora::dropbox::dropbox_path_test {
namespace {

TEST(DropboxPathTest, KeyGetsExactlyOneLeadingSlash) {
    // A trailing slash is kept, while a key of slashes alone gives no path.
    const struct {
        std::string_view key;
        std::optional<std::string> path;
    } cases[] = {
        {"disks/d1/obj/a", "/disks/d1/obj/a"},
        {"//disks/d1/obj/a", "/disks/d1/obj/a"},
        {"disks/d1/", "/disks/d1/"},
        {"catalog", "/catalog"},
        {"", std::nullopt},
        {"///", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dropbox_key_path(c.key), c.path) << c.key;
}

TEST(DropboxPathTest, PrefixRemainderDropsOuterSlashes) {
    EXPECT_EQ(prefix_remainder("/disks/d1/"), "disks/d1");
    EXPECT_EQ(prefix_remainder("disks//"), "disks");
    EXPECT_EQ(prefix_remainder("//"), "");
    EXPECT_EQ(prefix_remainder(""), "");
}

TEST(DropboxPathTest, ListingWalksTheFolderOrTheParentOfAPartialName) {
    // With a trailing slash the folder itself is walked and no filter is needed. Without one,
    // disks/d1 could also begin disks/d10, so the walk starts at the parent /disks and key_prefix
    // holds the full start of the keys wanted.
    const struct {
        std::string_view prefix;
        std::string folder;
        std::string key_prefix;
    } cases[] = {
        {"", "", ""},
        {"///", "", ""},
        {"disks/d1/", "/disks/d1", ""},
        {"/disks/d1//", "/disks/d1", ""},
        {"disks/d1", "/disks", "disks/d1"},
        {"cat", "", "cat"},
        {"/disks/d1", "/disks", "disks/d1"},
    };
    for (const auto& c : cases) {
        const ListingStart start = listing_start(c.prefix);
        EXPECT_EQ(start.folder_path, c.folder) << c.prefix;
        EXPECT_EQ(start.key_prefix, c.key_prefix) << c.prefix;
    }
}

}  // namespace
}  // namespace velmora::dropbox::dropbox_path_test
