/*
 * Checks that usage figures are read one by one, so an unusable member leaves its own field empty
 * and the others intact.
 */
#include "space_usage.hpp"

#include <gtest/gtest.h>

namespace velmora::dropbox::space_usage_test {
namespace {

using storage::QuotaInfo;

TEST(SpaceUsageTest, UsedAndAllocatedOfEitherAllocation) {
    // The team case reports the outer used, 10, and not the team's 50. A negative or fractional
    // number counts as absent.
    const struct {
        const char* reply;
        QuotaInfo quota;
    } cases[] = {
        {R"({"used": 10, "allocation": {".tag": "individual", "allocated": 100}})",
         {10, 100, std::nullopt}},
        {R"({"used": 10, "allocation": {".tag": "team", "used": 50, "allocated": 900}})",
         {10, 900, std::nullopt}},
        {R"({"used": -1, "allocation": {"allocated": 1.5}})", {}},
        {R"({"used": 3, "allocation": "none"})", {3, std::nullopt, std::nullopt}},
        {"not json", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_space_usage(c.reply), c.quota) << c.reply;
}

}  // namespace
}  // namespace velmora::dropbox::space_usage_test
