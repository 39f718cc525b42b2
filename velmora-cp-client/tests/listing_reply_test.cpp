/*
 * Runs two JSON readers over tables of bodies, `read_list_reply` for string keys and
 * `read_history_reply` for unsigned 64-bit stamps. A row pairs a body with the result the reader
 * must give, and an empty optional means the whole body is refused, with no partial list. Both
 * readers take an object with a named member or an outer array that holds one list.
 */
#include "listing_reply.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace velmora::cp_client::listing_reply_test {
namespace {

// The span borrows the characters of `text`, so it is valid only while they live. The table bodies
// are string literals, which last for the whole program.
std::span<const std::uint8_t> body(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

using Keys = std::vector<std::string>;
using Stamps = std::vector<std::uint64_t>;

// Unknown members and outer white space are skipped, and an empty list is a success with no keys.
// A missing, repeated or differently cased "keys" gives nullopt, as does anything but white space
// after the value.
TEST(ListingReply, KeysAreReadFromTheObjectOrTheArrayForm) {
    const struct {
        std::string_view body;
        std::optional<Keys> keys;
    } cases[] = {
        {R"({"keys":["a","b/c"]})", Keys{"a", "b/c"}},
        {" \n{\"keys\":[]}\t ", Keys{}},
        {R"({"altro":{"keys":[1,{"x":[null]}]},"keys":["a"],"fine":true})", Keys{"a"}},
        {R"([["a"]])", Keys{"a"}},
        {R"({})", std::nullopt},
        {R"({"keys":["a"],"keys":["b"]})", std::nullopt},
        {R"({"Keys":["a"]})", std::nullopt},
        {R"({"keys":"a"})", std::nullopt},
        {R"({"keys":[1]})", std::nullopt},
        {R"({"keys":[["a"]]})", std::nullopt},
        {R"([])", std::nullopt},
        {R"([["a"],["b"]])", std::nullopt},
        {R"(["a"])", std::nullopt},
        {R"({"keys":[]} {})", std::nullopt},
        {R"({"keys":[]}x)", std::nullopt},
        {R"({"altro":[1,}, "keys":[]})", std::nullopt},
        {R"("keys")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_list_reply(body(c.body)), c.keys) << c.body;
    }
}

// 18446744073709551615 is 2^64 - 1, the largest value accepted; one more is refused, not wrapped
// to 0. The spelling counts as well as the value: -0, 1.0 and 1e3 are whole numbers, yet refused.
TEST(ListingReply, StampsAreUnsignedIntegersThatFit64Bits) {
    const struct {
        std::string_view body;
        std::optional<Stamps> stamps;
    } cases[] = {
        {R"({"versions":[0,42,18446744073709551615]})", Stamps{0, 42, 18446744073709551615u}},
        {R"({"versions":[]})", Stamps{}},
        {R"([[7]])", Stamps{7}},
        {R"({"versions":[-1]})", std::nullopt},
        {R"({"versions":[-0]})", std::nullopt},
        {R"({"versions":[1.5]})", std::nullopt},
        {R"({"versions":[1.0]})", std::nullopt},
        {R"({"versions":[1e3]})", std::nullopt},
        {R"({"versions":[18446744073709551616]})", std::nullopt},
        {R"({"versions":["1"]})", std::nullopt},
        {R"({"versions":[null]})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_history_reply(body(c.body)), c.stamps) << c.body;
    }
}

}  // namespace
}  // namespace velmora::cp_client::listing_reply_test
