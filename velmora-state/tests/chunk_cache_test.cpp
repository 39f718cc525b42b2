/*
 * Exercises a chunk cache kept as a folder on disk, where an entry is a file named by the hex of
 * its chunk id and markers live in the pins and staging subfolders. The tests put, read, mark and
 * remove entries, then judge the outcome by looking at the folder again. Eviction goes by
 * modification time, so tests that depend on the order date entries back. Markers shield entries
 * from eviction and clearing, and the last two tests run puts and reads from several threads at
 * once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::state::chunk_cache_test {
namespace {

namespace fs = std::filesystem;
using storage::testing::TempFolder;

// The number goes into the first two bytes, low byte first, so numbers up to 65535 give distinct
// ids: 1000 is 0x03e8 and is stored as e8 03.
Hash chunk_id(unsigned number) {
    Hash id;
    id.bytes[0] = static_cast<std::uint8_t>(number);
    id.bytes[1] = static_cast<std::uint8_t>(number >> 8);
    return id;
}

std::vector<std::uint8_t> filled(std::size_t size, std::uint8_t value) {
    return std::vector<std::uint8_t>(size, value);
}

class ChunkCacheTest : public ::testing::Test {
  protected:
    // The folder lies two levels below the temporary one and neither level is made here, so
    // opening has to create parents too. A failed open marks the test failed and hands back a
    // default cache, so no missing value is read.
    ChunkCache open(std::uint64_t budget) {
        auto cache = open_chunk_cache(folder_.path() / "chunks" / "disk", budget);
        EXPECT_TRUE(cache.has_value());
        return cache.value_or(ChunkCache{});
    }

    // ASSERT_TRUE returns from this helper only: after a failed put the test is marked failed, but
    // the caller carries on.
    static void put(const ChunkCache& cache, unsigned number, std::size_t size) {
        ASSERT_TRUE(cache_put(cache, chunk_id(number), filled(size, 1)).has_value());
    }

    // Dates the entry back, so eviction order does not hang on the clock's granularity.
    static void age(const ChunkCache& cache, unsigned number, std::chrono::seconds by) {
        // This overload throws when the file is missing, so the entry has to be stored before it
        // is aged.
        fs::last_write_time(cache.dir / to_hex(chunk_id(number).bytes),
                            fs::file_time_type::clock::now() - by);
    }

    // Entries 1 to `count` of `size` bytes written by another process: this one never counted
    // them. Dated back, as the older entries they stand for would be.
    static void add_uncounted_entries(const ChunkCache& cache, unsigned count, std::size_t size) {
        // Starts at 1, which leaves alone the entry 0 that the callers put themselves.
        for (unsigned number = 1; number <= count; ++number) {
            // The unnamed stream closes at the end of this statement. Were it still open, a later
            // flush would overwrite the time set next.
            std::ofstream(cache.dir / to_hex(chunk_id(number).bytes)) << std::string(size, 'x');
            age(cache, number, std::chrono::seconds(100));
        }
    }

    // Temporaries carry a leading dot, so an empty result means that none was left behind. The
    // names come in directory order, which is unspecified; sort them before comparing several.
    static std::vector<std::string> dot_files(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename();
            if (name.starts_with('.')) names.push_back(name);
        }
        return names;
    }

    TempFolder folder_;
};

TEST_F(ChunkCacheTest, OpenCreatesTheFolderAndItsMarkerFolders) {
    const ChunkCache cache = open(100);
    EXPECT_TRUE(fs::is_directory(cache.dir / "pins"));
    EXPECT_TRUE(fs::is_directory(cache.dir / "staging"));
    EXPECT_EQ(cache.budget, 100u);
}

TEST_F(ChunkCacheTest, PutThenReadGivesTheBytes) {
    const ChunkCache cache = open(100);
    const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
    ASSERT_TRUE(cache_put(cache, chunk_id(7), bytes).has_value());
    EXPECT_TRUE(cache_contains(cache, chunk_id(7)));
    EXPECT_EQ(cache_read_and_touch(cache, chunk_id(7)), bytes);
    EXPECT_EQ(cache_read_and_touch(cache, chunk_id(8)), std::nullopt);
    // The pins and staging folders sit beside the entry and must not show up in the scan.
    EXPECT_EQ(cache_scan(cache),
              (std::vector<CacheEntry>{
                  {to_hex(chunk_id(7).bytes), cache.dir / to_hex(chunk_id(7).bytes)}}));
    EXPECT_TRUE(dot_files(cache.dir).empty());
}

TEST_F(ChunkCacheTest, EvictsTheLeastRecentlyUsedEntriesDownToTheBudget) {
    struct Case {
        const char* name;
        bool read_first_before_third;
        std::vector<unsigned> kept;
    };
    const Case cases[] = {
        {"oldest goes", false, {2, 3}},
        {"a read makes the second the oldest", true, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that entries kept by the first cannot change what the second
        // evicts.
        TempFolder folder;
        const ChunkCache cache = *open_chunk_cache(folder.path(), 10);
        put(cache, 1, 4);
        age(cache, 1, std::chrono::seconds(300));
        put(cache, 2, 4);
        age(cache, 2, std::chrono::seconds(200));
        if (c.read_first_before_third) {
            // The read sets the time of entry 1 to now, ahead of entry 2 at 200 seconds ago, so
            // entry 2 becomes the next to go.
            ASSERT_TRUE(cache_read_and_touch(cache, chunk_id(1)));
        }
        // Three entries of 4 bytes make 12, past the budget of 10. One eviction leaves 8, which is
        // already under seven eighths of it (8.75), so the second oldest stays.
        put(cache, 3, 4);

        std::vector<unsigned> kept;
        for (unsigned number : {1u, 2u, 3u}) {
            if (cache_read_and_touch(cache, chunk_id(number))) kept.push_back(number);
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(cache_stats_scan(cache).bytes, 8u);
    }
}

// Past its budget the cache goes down to seven eighths of it, so the puts that follow find room.
TEST_F(ChunkCacheTest, APutPastTheBudgetEvictsDownToSevenEighthsOfIt) {
    const ChunkCache cache = open(80);
    for (unsigned number = 0; number < 10; ++number) {
        put(cache, number, 8);
        // Entry 0 is dated 1000 seconds back and entry 9 only 991, so lower numbers are evicted
        // first. The ten puts reach exactly 80 bytes, which is not yet past the budget.
        age(cache, number, std::chrono::seconds(1000 - number));
    }
    put(cache, 10, 8);  // 88 bytes: the three oldest go, to 64, the first figure under 70
    for (unsigned number = 0; number < 3; ++number)
        EXPECT_FALSE(cache_contains(cache, chunk_id(number))) << number;
    EXPECT_TRUE(cache_contains(cache, chunk_id(3)));
    EXPECT_EQ(cache_stats_scan(cache).bytes, 64u);
}

// Entries the puts of this process did not count (another process's) are found at a later
// listing: the cache is back within its budget after at most 64 puts.
TEST_F(ChunkCacheTest, EntriesAnotherProcessAddedAreEvictedWithinSixtyFourPuts) {
    const ChunkCache cache = open(1000);
    // Done before the foreign entries exist, so what this put counts cannot include them.
    put(cache, 0, 1);
    add_uncounted_entries(cache, 4, 400);
    // Exactly the 64 puts the limit allows. The folder holds 1601 bytes beforehand, while this
    // process has itself put only 65 by the end, so its own count would never reveal the excess.
    for (unsigned number = 100; number < 164; ++number) put(cache, number, 1);
    EXPECT_LE(cache_stats_scan(cache).bytes, 1000u);
}

TEST_F(ChunkCacheTest, PinnedAndStagedEntriesStayAboveTheBudget) {
    const ChunkCache cache = open(10);
    put(cache, 1, 8);
    mark_pinned(cache, chunk_id(1));
    // This takes the cache to 16 bytes against a budget of 10, yet neither entry may go, since one
    // is pinned and the other staged.
    ASSERT_TRUE(cache_put_staged(cache, chunk_id(2), filled(8, 2)).has_value());
    put(cache, 3, 4);  // the only candidate, although the newest

    EXPECT_TRUE(cache_contains(cache, chunk_id(1)));
    EXPECT_TRUE(cache_contains(cache, chunk_id(2)));
    EXPECT_FALSE(cache_contains(cache, chunk_id(3)));
    EXPECT_EQ(
        cache_stats_scan(cache),
        (CacheStats{.entries = 2, .bytes = 16, .pinned_bytes = 8, .staging_bytes = 8, .cap = 10}));
    EXPECT_EQ(list_staged(cache), std::vector<std::string>{to_hex(chunk_id(2).bytes)});
}

// Entries this process did not count (another process's) wait for a listing; a put that fails,
// as each does once those entries fill the disk, lists and evicts them all the same.
TEST_F(ChunkCacheTest, AFailedPutEvictsWhatTheCacheHoldsPastItsBudget) {
    const ChunkCache cache = open(100);
    put(cache, 0, 1);
    add_uncounted_entries(cache, 3, 40);
    // A file cannot replace a non-empty folder, so the put of entry 4 has to fail. The entries
    // make 121 bytes by now; evicting one of the older 40 byte ones leaves 81, within the budget.
    fs::create_directories(cache.dir / to_hex(chunk_id(4).bytes) / "in the way");

    EXPECT_FALSE(cache_put(cache, chunk_id(4), filled(1, 1)).has_value());
    EXPECT_LE(cache_stats_scan(cache).bytes, 100u);
}

// Pins let go of leave their entries past the budget; the next put evicts them.
TEST_F(ChunkCacheTest, ThePutAfterAnUnpinEvictsWhatThePinsKept) {
    const ChunkCache cache = open(100);
    for (unsigned number = 1; number <= 3; ++number) {
        // A pin may be set before its chunk is stored. With the pins in place first, the third put
        // reaches 120 bytes and finds nothing it may evict.
        mark_pinned(cache, chunk_id(number));
        put(cache, number, 40);
    }
    for (unsigned number = 1; number <= 3; ++number) unmark_pinned(cache, chunk_id(number));

    put(cache, 4, 1);
    EXPECT_LE(cache_stats_scan(cache).bytes, 100u);
}

TEST_F(ChunkCacheTest, AnEntryBothPinnedAndStagedCountsInBoth) {
    const ChunkCache cache = open(100);
    put(cache, 1, 5);
    put(cache, 2, 3);
    mark_pinned(cache, chunk_id(1));
    mark_staged(cache, chunk_id(1));
    EXPECT_TRUE(is_pinned(cache, chunk_id(1)));
    // Both figures refer to the same 5 byte entry, so pinned and staging bytes can add up to more
    // than the total, here 10 against 8.
    EXPECT_EQ(
        cache_stats_scan(cache),
        (CacheStats{.entries = 2, .bytes = 8, .pinned_bytes = 5, .staging_bytes = 5, .cap = 100}));
    unmark_pinned(cache, chunk_id(1));
    unmark_staged(cache, chunk_id(1));
    EXPECT_FALSE(is_pinned(cache, chunk_id(1)));
    EXPECT_EQ(cache_stats_scan(cache).pinned_bytes + cache_stats_scan(cache).staging_bytes, 0u);
}

TEST_F(ChunkCacheTest, DotFilesAndFoldersAreNeverEntries) {
    const ChunkCache cache = open(10);
    const std::string leftover = "." + to_hex(chunk_id(9).bytes) + ".tmp";
    // At 50 bytes against a budget of 10, this file would force entry 1 out if it were counted.
    std::ofstream(cache.dir / leftover) << std::string(50, 'x');
    // The name is that of a valid entry, so only its being a folder keeps it out of the scan.
    fs::create_directory(cache.dir / to_hex(chunk_id(8).bytes));
    put(cache, 1, 4);

    EXPECT_TRUE(fs::exists(cache.dir / leftover));
    EXPECT_EQ(cache_scan(cache).size(), 1u);
    EXPECT_EQ(
        cache_stats_scan(cache),
        (CacheStats{.entries = 1, .bytes = 4, .pinned_bytes = 0, .staging_bytes = 0, .cap = 10}));
}

TEST_F(ChunkCacheTest, TheFirstListingRemovesTemporariesAKilledWriterLeftAnHourAgo) {
    const ChunkCache cache = open(100);
    const std::string hex = to_hex(chunk_id(9).bytes);
    // The time is set after the content is written, because writing would bring it back to now.
    const auto plant = [&](const std::string& name, std::chrono::minutes age) {
        std::ofstream(cache.dir / name) << std::string(50, 'x');
        fs::last_write_time(cache.dir / name, fs::file_time_type::clock::now() - age);
    };
    plant("." + hex + ".tmp3", std::chrono::minutes(61));       // a plain put's
    plant("." + hex + ".tmp4242-7", std::chrono::minutes(90));  // a flushed put's
    plant("." + hex + ".tmp5", std::chrono::minutes(5));        // perhaps still being written
    // Two hours old and still kept: age alone is not enough, the name must also have the form of a
    // temporary.
    plant(".not-a-temporary", std::chrono::minutes(120));
    // The first put runs the first listing, so the files have to be planted before it.
    put(cache, 1, 4);

    std::vector<std::string> left = dot_files(cache.dir);
    std::ranges::sort(left);
    // Hex digits sort before the letter n, hence this order.
    EXPECT_EQ(left, (std::vector<std::string>{"." + hex + ".tmp5", ".not-a-temporary"}));
    EXPECT_EQ(cache_scan(cache).size(), 1u);
}

TEST_F(ChunkCacheTest, ClearKeepsPinnedAndStagedEntries) {
    const ChunkCache cache = open(100);
    put(cache, 1, 1);
    put(cache, 2, 1);
    put(cache, 3, 1);
    mark_pinned(cache, chunk_id(1));
    mark_staged(cache, chunk_id(2));
    // The three entries are far below the budget, so what goes here goes because of the clearing
    // and not through eviction.
    cache_clear(cache);
    EXPECT_TRUE(cache_contains(cache, chunk_id(1)));
    EXPECT_TRUE(cache_contains(cache, chunk_id(2)));
    EXPECT_FALSE(cache_contains(cache, chunk_id(3)));
}

TEST_F(ChunkCacheTest, RemovalsTakeTheEntryAndOnlyTheirOwnMarkers) {
    const ChunkCache cache = open(100);
    ASSERT_TRUE(cache_put_staged(cache, chunk_id(1), filled(3, 1)).has_value());
    put(cache, 2, 3);
    mark_pinned(cache, chunk_id(2));

    drop_staged_copy(cache, chunk_id(1));
    EXPECT_FALSE(cache_contains(cache, chunk_id(1)));
    EXPECT_TRUE(list_staged(cache).empty());

    // The pin marker outlives the entry, so a pin can name a chunk that the cache does not hold.
    // Dropping a staged copy, by contrast, takes its marker along.
    cache_remove(cache, chunk_id(2));
    EXPECT_FALSE(cache_contains(cache, chunk_id(2)));
    EXPECT_TRUE(is_pinned(cache, chunk_id(2)));
}

TEST_F(ChunkCacheTest, OnlyAHeldChunkIsPinnedByPinIfHeld) {
    const ChunkCache cache = open(100);
    put(cache, 1, 3);
    EXPECT_TRUE(pin_if_held(cache, chunk_id(1)));
    EXPECT_TRUE(is_pinned(cache, chunk_id(1)));
    // A refusal must also leave no marker behind. Here it differs from mark_pinned, which marks a
    // chunk whether or not it is stored.
    EXPECT_FALSE(pin_if_held(cache, chunk_id(2)));
    EXPECT_FALSE(is_pinned(cache, chunk_id(2)));
}

TEST_F(ChunkCacheTest, StagedNamesAreTextWithInvalidUtf8Replaced) {
    const ChunkCache cache = open(100);
    // Opening the stream is enough to create the marker. The byte 0xff never occurs in UTF-8, so
    // the listing shows U+FFFD in its place.
    std::ofstream(cache.dir / "staging" / "ab\xff");
    EXPECT_EQ(list_staged(cache), std::vector<std::string>{"ab\uFFFD"});
}

TEST_F(ChunkCacheTest, AFolderThatCannotBeListedGivesEmptyAnswers) {
    // Built directly instead of through open_chunk_cache, so that the folder is not created. The
    // cap in the statistics still comes out as 42, because it is the budget of the struct and
    // needs no folder.
    const ChunkCache cache{folder_.path() / "missing", 42};
    EXPECT_EQ(cache_stats_scan(cache), CacheStats{.cap = 42});
    EXPECT_TRUE(cache_scan(cache).empty());
    EXPECT_TRUE(list_staged(cache).empty());
    EXPECT_FALSE(cache_read_and_touch(cache, chunk_id(1)));
}

TEST_F(ChunkCacheTest, OpenReportsAFolderThatCannotBeMade) {
    // A plain file where a parent folder is needed makes the creation fail, for root as well.
    std::ofstream(folder_.path() / "file");
    const auto cache = open_chunk_cache(folder_.path() / "file" / "disk", 1);
    ASSERT_FALSE(cache.has_value());
    EXPECT_EQ(cache.error(), std::errc::not_a_directory);
}

// Root ignores permission bits, so failures come from files and folders in the way.
TEST_F(ChunkCacheTest, PutReportsAFailedStoreAndLeavesNoTemporaryFile) {
    struct Case {
        const char* name;
        void (*obstruct)(const ChunkCache&);
        std::errc expected;
    };
    const Case cases[] = {
        {"the cache folder is a file",
         [](const ChunkCache& cache) {
             // This also takes the pins and staging folders away, and with a file in its place no
             // path below the cache folder can be opened.
             fs::remove_all(cache.dir);
             std::ofstream(cache.dir) << "x";
         },
         std::errc::not_a_directory},
        {"a non-empty folder holds the entry's name",
         [](const ChunkCache& cache) {
             // The cache folder itself stays usable, so a temporary can be written and only the
             // entry's name is blocked. This is the case where a temporary could be left behind.
             fs::create_directories(cache.dir / to_hex(chunk_id(1).bytes) / "inside");
         },
         std::errc::is_a_directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const ChunkCache cache = *open_chunk_cache(folder.path() / "cache", 100);
        c.obstruct(cache);
        // Both kinds of put meet the same obstacle in turn and have to report the same error.
        for (const bool staged : {false, true}) {
            const auto stored = staged ? cache_put_staged(cache, chunk_id(1), filled(4, 1))
                                       : cache_put(cache, chunk_id(1), filled(4, 1));
            ASSERT_FALSE(stored.has_value());
            EXPECT_EQ(stored.error(), c.expected);
            EXPECT_FALSE(stored.error().message().empty());
        }
        // In the first case the path is a file, on which the directory iterator would throw.
        if (fs::is_directory(cache.dir)) {
            EXPECT_TRUE(dot_files(cache.dir).empty());
        }
    }
}

TEST_F(ChunkCacheTest, StagedPutStoresNothingWithoutItsMarker) {
    const ChunkCache cache = open(100);
    // This call removes only empty folders, which staging still is because nothing has been
    // staged.
    fs::remove(cache.dir / "staging");
    std::ofstream(cache.dir / "staging") << "x";
    const auto stored = cache_put_staged(cache, chunk_id(1), filled(4, 1));
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error(), std::errc::not_a_directory);
    // Stored without its marker, the chunk would be open to eviction like any other entry, so the
    // put has to fail as a whole.
    EXPECT_FALSE(cache_contains(cache, chunk_id(1)));
}

TEST_F(ChunkCacheTest, ConcurrentWritersOfOneEntryNeverShowATornEntry) {
    // A budget of 2^40 bytes keeps eviction out of this test, which could otherwise remove the
    // entry between two puts.
    const ChunkCache cache = open(std::uint64_t{1} << 40);
    constexpr std::size_t kSize = 256 * 1024;
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    // Each writer fills the entry with its own value, 1 to 4, so a mix of two writes shows up as
    // bytes that differ from the first one.
    for (std::uint8_t value = 1; value <= 4; ++value) {
        writers.emplace_back([&, value] {
            const auto bytes = filled(kSize, value);
            for (int round = 0; round < 40; ++round) {
                if (!cache_put(cache, chunk_id(1), bytes)) ++failed;
            }
        });
    }
    std::thread reader([&] {
        while (writing) {
            const auto bytes = cache_read_and_touch(cache, chunk_id(1));
            // Until the first put lands the entry is absent, which is not a tear.
            if (!bytes) continue;
            // The size is compared first, so a short or empty read counts as torn and front() is
            // reached only when there are bytes.
            const bool whole = bytes->size() == kSize &&
                               std::all_of(bytes->begin(), bytes->end(),
                                           [&](std::uint8_t b) { return b == bytes->front(); });
            if (!whole) ++torn;
        }
    });
    for (std::thread& writer : writers) writer.join();
    // The reader loops until this flag falls, so it must be cleared before the reader is joined,
    // and after the writers are, to watch them for their whole run.
    writing = false;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(dot_files(cache.dir).empty());
}

TEST_F(ChunkCacheTest, ConcurrentEvictionNeverRemovesAStagedEntry) {
    const ChunkCache cache = open(0);  // every pass evicts every unmarked entry
    constexpr unsigned kStaged = 100;
    std::atomic<bool> staging{true};
    std::thread evicting([&] {
        // Starts at 1000, away from the staged ids 0 to 99, so these puts bring eviction passes
        // without writing the entries under test.
        for (unsigned number = 1000; staging; ++number) {
            (void)cache_put(cache, chunk_id(number), filled(16, 1));
        }
    });
    for (unsigned number = 0; number < kStaged; ++number) {
        // An older unmarked copy, as a read from the storages leaves it, is staged over.
        (void)cache_put(cache, chunk_id(number), filled(16, 2));
        ASSERT_TRUE(cache_put_staged(cache, chunk_id(number), filled(16, 2)).has_value());
    }
    staging = false;
    evicting.join();
    // Checked once the evicting thread has ended, so no pass is still running that could change
    // the answer.
    for (unsigned number = 0; number < kStaged; ++number) {
        EXPECT_TRUE(cache_contains(cache, chunk_id(number))) << number;
    }
}

}  // namespace
}  // namespace velmora::state::chunk_cache_test
