#include <gtest/gtest.h>

#include <velmora/storage/percent_encoding.hpp>

namespace velmora::storage::percent_encoding_test {
namespace {

TEST(PercentEncoding, ComponentKeepsOnlyUnreservedCharacters) {
    const struct {
        std::string_view text;
        std::string_view component;
        std::string_view path;
    } cases[] = {
        {"a b/c~d", "a%20b%2Fc~d", "a%20b/c~d"},
        {"AZaz09-._~", "AZaz09-._~", "AZaz09-._~"},
        {"disks/d1/obj/ab12", "disks%2Fd1%2Fobj%2Fab12", "disks/d1/obj/ab12"},
        {"caffè", "caff%C3%A8", "caff%C3%A8"},
        {"?#%&+=", "%3F%23%25%26%2B%3D", "%3F%23%25%26%2B%3D"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_encode_component(c.text), c.component) << c.text;
        EXPECT_EQ(percent_encode_path(c.text), c.path) << c.text;
    }
}

}  // namespace
}  // namespace velmora::storage::percent_encoding_test
