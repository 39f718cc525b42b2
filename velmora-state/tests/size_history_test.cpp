/*
 * Checks the list of size points kept on an open disk: what a point holds, when a repeated one is
 * skipped and how the list is capped. The fixture gives a new disk a single placement, so the byte
 * total stays the same throughout a test.
 */
#include <gtest/gtest.h>

#include <velmora/state/size_history.hpp>

#include "stored_disk.hpp"

namespace velmora::state::size_history_test {
namespace {

class SizeHistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        storage::PlacementEntry entry;
        entry.ec = {4, 2};
        entry.ct_len = 101;  // 26 bytes per fragment, 6 fragments
        disk_.placement.emplace(Hash{}, entry);
    }

    OpenDisk disk_ = testing::StoredDisk().create();
};

TEST_F(SizeHistoryTest, APointHoldsTheStoredBytesOfThePlacement) {
    // 101 bytes over 4 data fragments round up to 26, and 6 fragments make 156: parity and padding
    // are counted.
    record_size_point(disk_, 100, 3, "manual", "prima");
    EXPECT_EQ(disk_.size_history,
              (std::vector<SizePoint>{
                  {.at = 100, .bytes = 156, .seq = 3, .kind = "manual", .title = "prima"}}));
}

TEST_F(SizeHistoryTest, AnUnchangedAutomaticPointIsSkippedButAManualOneIsNot) {
    record_size_point(disk_, 100, 0, "auto", "");
    record_size_point(disk_, 100, 0, "auto", "");
    EXPECT_EQ(disk_.size_history.size(), 1u);
    // A later time is enough for a new automatic point, even with the same bytes.
    record_size_point(disk_, 101, 0, "auto", "");
    EXPECT_EQ(disk_.size_history.size(), 2u);
    record_size_point(disk_, 101, 4, "manual", "etichetta");
    record_size_point(disk_, 101, 5, "manual", "etichetta");
    EXPECT_EQ(disk_.size_history.size(), 4u);
}

TEST_F(SizeHistoryTest, TheOldestPointsGoBeyondTwoHundred) {
    // Times differ so that no point is skipped; the 201st pushes out the one at time 1.
    for (std::uint64_t at = 1; at <= 201; ++at) record_size_point(disk_, at, 0, "auto", "");
    ASSERT_EQ(disk_.size_history.size(), kMaxSizePoints);
    EXPECT_EQ(disk_.size_history.front().at, 2u);
    EXPECT_EQ(disk_.size_history.back().at, 201u);
}

}  // namespace
}  // namespace velmora::state::size_history_test
