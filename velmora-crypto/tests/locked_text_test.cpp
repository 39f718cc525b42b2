#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <velmora/crypto/locked_text.hpp>

#include "locked_memory.hpp"

namespace velmora::crypto::locked_text_test {
namespace {

using test_support::locked_kib;

TEST(LockedTextTest, HoldsACopyOfTextsOfAnyLength) {
    const long page = ::sysconf(_SC_PAGESIZE);
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{1500},
                                     static_cast<std::size_t>(page) * 2 + 7}) {
        std::string secret(length, 'k');
        const LockedText text(secret);
        secret.assign(length, 'x');
        EXPECT_EQ(text.view(), std::string(length, 'k')) << length;
        EXPECT_EQ(text.empty(), length == 0);
    }
}

TEST(LockedTextTest, MoveHandsOverTheTextAndTheLock) {
    LockedText source("token-1");
    const bool was_locked = source.locked();
    LockedText moved(std::move(source));
    EXPECT_TRUE(source.empty());
    EXPECT_FALSE(source.locked());
    EXPECT_EQ(moved.view(), "token-1");
    EXPECT_EQ(moved.locked(), was_locked);

    LockedText target("token-2");
    target = std::move(moved);
    EXPECT_EQ(target.view(), "token-1");
    EXPECT_TRUE(moved.empty());
}

TEST(LockedTextTest, ALongTextLocksWholePagesAndReleasesThem) {
    const auto before = locked_kib();
    ASSERT_TRUE(before.has_value());
    const long page = ::sysconf(_SC_PAGESIZE);
    std::optional<LockedText> text(std::in_place, std::string(page + 1, 't'));
    if (!text->locked()) GTEST_SKIP() << "page locking is not permitted here";
    EXPECT_EQ(locked_kib(), *before + 2 * page / 1024);
    text.reset();
    EXPECT_EQ(locked_kib(), *before);
}

TEST(LockedTextTest, WipeCopyLeavesNothingOfTheSecret) {
    std::string header = "Bearer secret";
    wipe_copy(header);
    EXPECT_TRUE(header.empty());
}

}  // namespace
}  // namespace velmora::crypto::locked_text_test
