/*
 * Checks when a file's cached pages may survive a new open. The object under test remembers what
 * it saw of each index number, and the same call that compares an open with that memory also
 * updates it, so the order of calls decides every result below.
 */
#include "page_cache_keeping.hpp"

#include <gtest/gtest.h>

namespace velmora::winfsp::detail::page_cache_keeping_test {
namespace {

FileInfo file(std::uint64_t index, std::uint64_t size, std::uint64_t written,
              std::uint64_t changed) {
    FileInfo info;
    info.index_number = index;
    info.file_size = size;
    info.last_write_time = written;
    info.change_time = changed;
    return info;
}

TEST(PageCacheKeeping, AnOpenKeepsThePagesOnlyOfAFileUnchangedSinceItsLastOpen) {
    // The rows are one sequence, not separate cases. The write moves the times of file 7 from 100
    // to 101, so that open answers false but records 101, and the next identical open answers
    // true. Index 0 never matches, even when repeated.
    const struct {
        const char* what;
        FileInfo opened;
        bool keeps;
    } opens[] = {
        {"first open of 7", file(7, 10, 100, 100), false},
        {"7 again, unchanged", file(7, 10, 100, 100), true},
        {"first open of 8, like 7", file(8, 10, 100, 100), false},
        {"7 written", file(7, 10, 101, 101), false},
        {"7 again", file(7, 10, 101, 101), true},
        {"7 cut", file(7, 4, 101, 101), false},
        {"7 with a change time alone", file(7, 4, 101, 102), false},
        {"8 still as it was", file(8, 10, 100, 100), true},
        {"no identity", file(0, 10, 100, 100), false},
        {"no identity again", file(0, 10, 100, 100), false},
    };
    PageCacheKeeping keeping;
    for (const auto& open : opens) {
        EXPECT_EQ(keeping.unchanged_since_last_open(open.opened), open.keeps) << open.what;
    }
}

TEST(PageCacheKeeping, AWriteThroughTheHostDropsThePagesAtTheNextOpen) {
    PageCacheKeeping keeping;
    const FileInfo seen = file(7, 10, 100, 100);
    (void)keeping.unchanged_since_last_open(seen);
    // Content the drive discards keeps its size and times however it is written.
    keeping.forget(7);
    // Forgetting makes the next open count as a first one, although size and times are the same;
    // that open records the file again, so the one after it matches.
    EXPECT_FALSE(keeping.unchanged_since_last_open(seen));
    EXPECT_TRUE(keeping.unchanged_since_last_open(seen));
}

TEST(PageCacheKeeping, PastItsBoundItStartsAfreshAndKeepsNothingOnce) {
    PageCacheKeeping keeping;
    // Fills the memory exactly to its bound, which must not yet drop anything: file 1 is still
    // known afterwards.
    for (std::uint64_t index = 1; index <= kRememberedFiles; ++index) {
        (void)keeping.unchanged_since_last_open(file(index, 1, 1, 1));
    }
    EXPECT_TRUE(keeping.unchanged_since_last_open(file(1, 1, 1, 1)));
    // One file more than the bound empties the memory, so file 1 has to be seen once again before
    // it matches.
    EXPECT_FALSE(keeping.unchanged_since_last_open(file(kRememberedFiles + 1, 1, 1, 1)));
    EXPECT_FALSE(keeping.unchanged_since_last_open(file(1, 1, 1, 1)));
    EXPECT_TRUE(keeping.unchanged_since_last_open(file(1, 1, 1, 1)));
}

}  // namespace
}  // namespace velmora::winfsp::detail::page_cache_keeping_test
