/*
 * Checks that the device name is COMPUTERNAME when that is valid UTF-8 with more than white space
 * in it, and the host name otherwise.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <velmora/app/device_name.hpp>
#include <velmora/storage/testing/scoped_env.hpp>

namespace velmora::app::device_name_test {
namespace {

std::string host_name_or_default() {
    // The buffer is zeroed and its last byte kept from gethostname, so the text ends in a null
    // even if a long name is cut short without one.
    std::array<char, 256> buffer{};
    if (gethostname(buffer.data(), buffer.size() - 1) != 0 || buffer[0] == '\0') return "Questo PC";
    return buffer.data();
}

TEST(DeviceNameTest, ComputernameWhenUsableElseTheHostName) {
    // White space decides whether the value is usable but is not trimmed from it: "  Banco " keeps
    // its spaces.
    const struct {
        std::optional<std::string> computername;
        std::string expected;
    } cases[] = {
        {"Portatile di Ada", "Portatile di Ada"}, {"  Banco ", "  Banco "},
        {std::nullopt, host_name_or_default()},   {"", host_name_or_default()},
        {" \t", host_name_or_default()},          {"\xff\xfe", host_name_or_default()},
    };
    for (const auto& c : cases) {
        storage::testing::ScopedEnv env;
        env.set("COMPUTERNAME", c.computername);
        EXPECT_EQ(device_name(), c.expected) << c.computername.value_or("(unset)");
    }
}

}  // namespace
}  // namespace velmora::app::device_name_test
