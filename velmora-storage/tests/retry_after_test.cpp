#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>
#include <velmora/storage/retry_after.hpp>

namespace velmora::storage::retry_after_test {
namespace {

using std::chrono::seconds;

TEST(RetryAfterDelay, ReadsWholeSecondsBetweenOneAndThirty) {
    const struct {
        std::optional<std::string> value;
        seconds delay;
    } cases[] = {
        {std::nullopt, seconds(1)},
        {"0", seconds(1)},
        {"7", seconds(7)},
        {"+7", seconds(7)},
        {"-7", seconds(1)},
        {"+", seconds(1)},
        {"-", seconds(1)},
        {"120", seconds(30)},
        {"30", seconds(30)},
        {" 7", seconds(1)},
        {"7 ", seconds(1)},
        {"Wed, 21 Oct 2015 07:28:00 GMT", seconds(1)},
        {"18446744073709551616", seconds(1)},  // beyond 64 bits
        {"7\x01", seconds(1)},
        {"\xc3\xa8", seconds(1)},
    };
    for (const auto& c : cases) {
        std::vector<HttpHeader> headers = {{"Content-Type", "text/plain"}};
        if (c.value) headers.push_back({"Retry-After", *c.value});
        EXPECT_EQ(retry_after_delay(headers), StorageError::rate_limited(c.delay))
            << c.value.value_or("(none)");
    }
}

}  // namespace
}  // namespace velmora::storage::retry_after_test
