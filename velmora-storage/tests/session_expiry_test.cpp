/*
 * Drives the session state behind a few free functions: an expired flag and an optional expiry
 * time. The two change separately, and a reset clears both; resetting first keeps the test
 * independent of earlier state.
 */
#include <gtest/gtest.h>

#include <velmora/storage/session_expiry.hpp>

namespace velmora::storage::session_expiry_test {
namespace {

TEST(SessionExpiry, TheCellsFollowMarksExpiriesAndResets) {
    reset_session_state();
    EXPECT_FALSE(session_expired());
    EXPECT_EQ(session_expiry(), std::nullopt);

    set_session_expiry(1'700'000'000);
    mark_session_expired();
    EXPECT_TRUE(session_expired());
    EXPECT_EQ(session_expiry(), 1'700'000'000u);

    // Zero means no expiry; the flag stays set.
    set_session_expiry(0);
    EXPECT_EQ(session_expiry(), std::nullopt);
    EXPECT_TRUE(session_expired());

    set_session_expiry(5);
    reset_session_state();
    EXPECT_FALSE(session_expired());
    EXPECT_EQ(session_expiry(), std::nullopt);
}

}  // namespace
}  // namespace velmora::storage::session_expiry_test
