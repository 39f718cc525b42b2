#include <gtest/gtest.h>

#include <velmora/storage/form_urlencoding.hpp>

namespace velmora::storage::form_urlencoding_test {
namespace {

TEST(FormUrlencoding, EncodesAsTheUrlStandardsFormSerialiser) {
    const struct {
        std::string_view text;
        std::string_view encoded;
    } cases[] = {
        {"a b/c", "a+b%2Fc"},
        {"AZaz09*-._", "AZaz09*-._"},
        {"~+&=%?#", "%7E%2B%26%3D%25%3F%23"},
        {"disks/00ff/state", "disks%2F00ff%2Fstate"},
        {"è", "%C3%A8"},
        {std::string_view("\0\n", 2), "%00%0A"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(form_urlencode(c.text), c.encoded) << c.text;
}

TEST(FormUrlencoding, JoinsPairsInTheGivenOrder) {
    const QueryPair pairs[] = {{"key", "a b"}, {"at", "0"}, {"checkpoint", "1"}};
    EXPECT_EQ(form_urlencoded_query(pairs), "key=a+b&at=0&checkpoint=1");
    EXPECT_EQ(form_urlencoded_query({}), "");
}

}  // namespace
}  // namespace velmora::storage::form_urlencoding_test
