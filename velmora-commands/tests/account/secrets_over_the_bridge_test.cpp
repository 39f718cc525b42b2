#include <gtest/gtest.h>

#include <cctype>
#include <velmora/storage/testing/freed_memory_probe.hpp>

#include "account_fixture.hpp"

namespace velmora::commands::secrets_over_the_bridge_test {
namespace {

using storage::testing::FreedMemoryProbe;
using storage::testing::FreedOnOtherThreads;
using testing::AccountCommandsTest;
using testing::Answer;

class SecretsOverTheBridge : public AccountCommandsTest {};

constexpr std::string_view kPassword = "Una-Password-Che-Non-Resta-2026";

// Eight groups of eight hexadecimal digits joined by dashes: a recovery key as it is shown,
// whichever key it is. It runs inside free: it allocates nothing.
bool holds_a_recovery_key(const char* bytes, std::size_t size) {
    constexpr std::size_t kLength = 8 * 8 + 7;
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t start = 0; start + kLength <= size; ++start) {
        std::size_t at = 0;
        while (at < kLength && (at % 9 == 8 ? bytes[start + at] == '-' : hex(bytes[start + at]))) {
            ++at;
        }
        if (at == kLength) return true;
    }
    return false;
}

TEST(RecoveryKeyShape, IsFoundWhereverItLies) {
    const std::string key =
        "0009121b-242d363f-48515a63-6c757e87-9099a2ab-b4bdc6cf-d8e1eaf3-fc050e17";
    const std::string around = "{\"id\":3,\"ok\":true,\"value\":\"" + key + "\"}";
    EXPECT_TRUE(holds_a_recovery_key(around.data(), around.size()));
    EXPECT_TRUE(holds_a_recovery_key(key.data(), key.size()));
    EXPECT_FALSE(holds_a_recovery_key(key.data(), key.size() - 1));
    const std::string other = "0009121b-242d363f-48515a63-6c757e87";
    EXPECT_FALSE(holds_a_recovery_key(other.data(), other.size()));
}

// What the page sends and is answered crosses the real bridge, its read buffer, frame texts and
// outbox: the program's threads free no copy of the password or of the recovery key.
TEST_F(SecretsOverTheBridge, ALoginAndTheRecoveryKeysAnswerLeaveNoCopyInFreedMemory) {
    if (!FreedMemoryProbe::available()) GTEST_SKIP() << "needs a sanitizer's free hook";
    const nlohmann::json password = {{"password", kPassword}};
    ASSERT_EQ(page.call("create", password), "null");
    ASSERT_EQ(page.call("logout"), "null");
    std::size_t found = 0;
    Answer key;
    {
        const FreedOnOtherThreads probe({kPassword}, holds_a_recovery_key);
        EXPECT_EQ(page.call("login", password), "false");
        key = page.call("generate_recovery", {{"current", kPassword}});
        // Answered after the key's frame was written and let go.
        EXPECT_EQ(page.call("has_recovery"), "true");
        found = probe.blocks_found();
    }
    ASSERT_TRUE(key.ok) << key.text;
    EXPECT_TRUE(holds_a_recovery_key(key.text.data(), key.text.size())) << key.text;
    EXPECT_EQ(found, 0U);
}

}  // namespace
}  // namespace velmora::commands::secrets_over_the_bridge_test
