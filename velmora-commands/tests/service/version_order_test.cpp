/*
 * Checks how a version text becomes three numbers and how two such texts are ordered by them,
 * which is what decides whether an update counts as newer.
 */
#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <vector>
#include <velmora/commands/service/version_order.hpp>

namespace velmora::commands::version_order_test {
namespace {

TEST(VersionOrderTest, VersionTextsReadAsThreeNumbers) {
    struct Case {
        std::string text;
        VersionNumbers numbers;
    };
    // Each part between dots is read on its own, and one that cannot be read becomes 0 without
    // spoiling the others: "1a.2.3" gives 0, 2, 3. Parts after the third are ignored. A tag is
    // dropped only if something follows its sign, so "1.2.3-" loses its 3. One more than the
    // largest 64-bit number also gives 0.
    const std::vector<Case> cases = {
        {"0.50.9", {0, 50, 9}},
        {"1.0", {1, 0, 0}},
        {"", {0, 0, 0}},
        {"0 . 51 . 0", {0, 51, 0}},
        {"\u00A0 0.51.0\t", {0, 51, 0}},
        {"+1.2.3", {1, 2, 3}},
        {"-1.2.3", {0, 2, 3}},
        {"+.2.3", {0, 2, 3}},
        {"1.2.3.4", {1, 2, 3}},
        {"1a.2.3", {0, 2, 3}},
        {"18446744073709551615.1.1", {18446744073709551615ULL, 1, 1}},
        {"18446744073709551616.1.1", {0, 1, 1}},
        {"0.51.0-beta", {0, 51, 0}},
        {"0.50.10-rc1", {0, 50, 10}},
        {"1.2.3+build7", {1, 2, 3}},
        {"1.2.3-", {1, 2, 0}},
        {"1.2.-3", {1, 2, 0}},
        {"1.2.3x-rc", {1, 2, 0}},
        {"18446744073709551616-rc.1.1", {0, 1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_version(c.text), c.numbers) << '"' << c.text << '"';
    }
}

TEST(VersionOrderTest, VersionsCompareNumberByNumber) {
    struct Case {
        std::string a;
        std::string b;
        std::strong_ordering order;
    };
    // As text "0.50.10" would sort before "0.50.9"; as numbers 10 is above 9. Tags carry no rank,
    // so a beta equals its release.
    const std::vector<Case> cases = {
        {"0.50.10", "0.50.9", std::strong_ordering::greater},
        {"1.0", "1.0.0", std::strong_ordering::equal},
        {"0.51.0-beta", "0.51.0", std::strong_ordering::equal},
        {"0.50.10-rc1", "0.50.9", std::strong_ordering::greater},
        {"0.50.9", "0.51.0-beta", std::strong_ordering::less},
        {"", "0.0.0", std::strong_ordering::equal},
        {"1.0.0", "0.99.99", std::strong_ordering::greater},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " against " << c.b;
    }
}

}  // namespace
}  // namespace velmora::commands::version_order_test
