/*
 * Checks the package header both ways: the encoder's output against the fixture's independently
 * built 26 bytes (4 letters, 2 of version, 4 of tag, 16 of id), then the parser on that output.
 */
#include <gtest/gtest.h>

#include <velmora/transfer/package_format.hpp>

#include "package_fixtures.hpp"

namespace velmora::transfer::package_format_test {
namespace {

using namespace testing;

TEST(PackageFormat, TheHeaderIsLaidOutByteForByte) {
    ASSERT_EQ(header().size(), 26u);
    const PackageHeaderBytes bytes = package_header_bytes(fixed_id());
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), header());
    const auto parsed = parse_package_header(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->version, 1);
    EXPECT_EQ(parsed->package_id, fixed_id());
}

}  // namespace
}  // namespace velmora::transfer::package_format_test
