#include "listing_start.hpp"

#include <gtest/gtest.h>

namespace velmora::onedrive::listing_start_test {
namespace {

TEST(ListingStart, FolderPrefixesAreWalkedWholeOthersFromTheirParent) {
    const struct {
        std::string_view prefix;
        ListingStart start;
    } cases[] = {
        {"", {"", ""}},
        {"///", {"", ""}},
        {"disks/d1/", {"disks/d1", ""}},
        {"/disks/d1//", {"disks/d1", ""}},
        {"disks/d1", {"disks", "d1"}},
        {"/disks/d1/obj/ab", {"disks/d1/obj", "ab"}},
        {"catalog", {"", "catalog"}},
        {"/catalog", {"", "catalog"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(listing_start(c.prefix), c.start) << c.prefix;
    }
}

}  // namespace
}  // namespace velmora::onedrive::listing_start_test
