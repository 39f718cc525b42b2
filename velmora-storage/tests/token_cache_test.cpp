/*
 * Checks a cache with one slot for a token and its expiry. The caller passes the current time to
 * each lookup, so the tests move through time without sleeping. A stale, forgotten or never filled
 * slot yields null.
 */
#include <gtest/gtest.h>

#include <velmora/storage/token_cache.hpp>

namespace velmora::storage::token_cache_test {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<const crypto::LockedText> token(std::string_view text) {
    return std::make_shared<const crypto::LockedText>(text);
}

TEST(TokenCacheTest, ATokenServesUntilItsExpiryArrives) {
    TokenCache cache;
    const TokenCache::Clock::time_point t0{};
    EXPECT_EQ(cache.current(t0), nullptr);

    cache.store(token("a"), t0 + 30s);
    ASSERT_NE(cache.current(t0 + 29s), nullptr);
    EXPECT_EQ(cache.current(t0 + 29s)->view(), "a");
    // Expiry equal to now is stale.
    EXPECT_EQ(cache.current(t0 + 30s), nullptr);

    cache.store(token("b"), t0 + 60s);
    // The new token takes the slot at the very instant the old one went stale.
    EXPECT_EQ(cache.current(t0 + 30s)->view(), "b");
}

TEST(TokenCacheTest, ForgetEmptiesTheSlotWhateverTimeIsLeft) {
    TokenCache cache;
    const TokenCache::Clock::time_point t0{};
    // This shared pointer keeps the text alive after the cache drops its own.
    const auto held = token("a");
    cache.store(held, t0 + 3600s);
    cache.forget();
    EXPECT_EQ(cache.current(t0), nullptr);
    // A caller that obtained the token before keeps a usable copy.
    EXPECT_EQ(held->view(), "a");
}

}  // namespace
}  // namespace velmora::storage::token_cache_test
