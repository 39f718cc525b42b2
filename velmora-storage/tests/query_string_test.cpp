#include "query_string.hpp"

#include <gtest/gtest.h>

namespace velmora::storage::query_string_test {
namespace {

TEST(QueryStringTest, ValuesArePercentDecoded) {
    constexpr std::string_view target = "/?code=4%2F0Ab+c&state=s1&empty=&flag#frag";
    EXPECT_EQ(target_path(target), "/");
    EXPECT_EQ(target_path("/favicon.ico"), "/favicon.ico");
    EXPECT_EQ(query_value(target, "code"), "4/0Ab c");
    EXPECT_EQ(query_value(target, "state"), "s1");
    EXPECT_EQ(query_value(target, "empty"), "");
    EXPECT_EQ(query_value(target, "flag"), "");
    EXPECT_EQ(query_value(target, "missing"), std::nullopt);
    EXPECT_EQ(query_value("/", "code"), std::nullopt);
    EXPECT_EQ(query_value("/?a=%zz%4", "a"), "%zz%4");
    EXPECT_EQ(query_value("/?a=1&a=2", "a"), "1");
}

}  // namespace
}  // namespace velmora::storage::query_string_test
