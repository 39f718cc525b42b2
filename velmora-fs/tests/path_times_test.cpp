/*
 * Checks the conversion of clock times to file times and the time kept for each changed path,
 * which must grow with each change and stay untouched in a read-only state.
 */
#include <gtest/gtest.h>

#include <velmora/fs/file_time.hpp>
#include <velmora/fs/path_times.hpp>

#include "fs_fixtures.hpp"

namespace velmora::fs::path_times_test {
namespace {

TEST(FileTime, CountsHundredNanosecondsFrom1601) {
    using namespace std::chrono;
    const system_clock::time_point when{seconds(1700000000) + nanoseconds(123456789)};
    // The seconds give 17000000000000000 ticks and the 123456789 ns give 1234567, the last 89 ns
    // being cut off.
    EXPECT_EQ(file_time_of(when), kFileTimeOfUnixEpoch + 17000000001234567u);
    // A moment before 1970 gives 0.
    EXPECT_EQ(file_time_of(system_clock::time_point{seconds(-1)}), 0u);
}

TEST(NextFileTime, GrowsWithEveryChangeEvenWithinOneTick) {
    FsState fs = testing::new_state();
    // This is 1000 seconds ahead, so the clock cannot overtake it and the growth must come from
    // adding one.
    const std::uint64_t future = file_time_now() + 10'000'000'000;
    fs.path_times["/a"] = future;
    EXPECT_EQ(next_file_time(fs, "/a"), future + 1);
    EXPECT_EQ(next_file_time(fs, "/a"), future + 2);
    EXPECT_EQ(fs.path_times.at("/a"), future + 2);

    const std::uint64_t before = file_time_now();
    const std::uint64_t stamped = next_file_time(fs, "/b");
    EXPECT_GE(stamped, before);
    EXPECT_EQ(fs.path_times.at("/b"), stamped);
}

TEST(SetPathTime, ZeroAndReadOnlyLeaveTheTime) {
    FsState fs = testing::new_state();
    set_path_time(fs, "/a", 500);
    set_path_time(fs, "/a", 0);
    EXPECT_EQ(fs.path_times.at("/a"), 500u);

    FsState view = fs_state_new_read_only(testing::new_disk());
    set_path_time(view, "/a", 500);
    EXPECT_TRUE(view.path_times.empty());
}

}  // namespace
}  // namespace velmora::fs::path_times_test
