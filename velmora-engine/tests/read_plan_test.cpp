/*
 * Checks how a byte range of a file is turned into a read plan, and when sealed bytes open under a
 * chunk reference. The fixture fills a sample disk with files of known chunk lengths, which the
 * parameterized suites then plan ranges over. Each plan is reduced to chunk seeds and offsets, so
 * the cases can state their results as plain numbers. The planning tests execute no plan. The last
 * suite seals real bytes under the disk's root key and tries them against one reference.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>
#include <velmora/engine/read_plan.hpp>
#include <velmora/storage/chunk_seal.hpp>

#include "disk_samples.hpp"
#include "state_samples.hpp"
#include "table_fixtures.hpp"

namespace velmora::engine::read_plan_test {
namespace {

constexpr std::uint32_t kMiB = 1048576;

// Only the length is replaced, so the id still comes from the seed alone. The tests recognise a
// chunk by the first byte of that id, so seeds must differ within a file.
storage::ChunkRef chunk_of(std::uint8_t seed, std::uint32_t plain_len) {
    storage::ChunkRef chunk = state::testing::chunk(seed);
    chunk.plain_len = plain_len;
    return chunk;
}

// "two": two chunks of 1 MiB, the first placed; "short": 10 bytes in chunks of 4, 4 and 2;
// "long_chunks": 5 bytes over chunks that record 4 and 4.
class ReadPlanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(disk.fat.fat_update_node(
            "two", state::FileNode{{chunk_of(1, kMiB), chunk_of(2, kMiB)}, 2 * kMiB, true}));
        ASSERT_TRUE(disk.fat.fat_update_node(
            "short", state::FileNode{{chunk_of(3, 4), chunk_of(4, 4), chunk_of(5, 2)}, 10, true}));
        ASSERT_TRUE(disk.fat.fat_update_node(
            "long_chunks", state::FileNode{{chunk_of(6, 4), chunk_of(7, 4)}, 5, true}));
        ASSERT_TRUE(disk.fat.fat_create_at_path("folder"));
        disk.placement.insert_or_assign(chunk_of(1, kMiB).id, state::testing::placement_entry(1));
    }

    // GoogleTest builds a new fixture for each test, so a test may change this disk freely.
    state::OpenDisk disk = state::testing::empty_disk();
};

// Offsets count from the start of the chunk, not of the file, and the end is exclusive: the last
// 10 bytes of a 1 MiB chunk are kMiB - 10 to kMiB.
struct Span {
    std::uint8_t chunk;  // seed
    std::uint64_t begin;
    std::uint64_t end;

    bool operator==(const Span&) const = default;
};

struct PlanCase {
    // Becomes part of the test's name, so it must be unique in its suite and hold only letters and
    // digits.
    const char* name;
    const char* path;
    std::uint64_t start;
    std::uint64_t length;
    std::vector<Span> entries;
    // The sum of the entries' lengths, which falls short of the requested length when the file
    // ends first.
    std::uint64_t total;
};

class ReadPlanRangeTest : public ReadPlanTest, public ::testing::WithParamInterface<PlanCase> {};

// As a length it makes start + length overflow: 5 + kMax would wrap to 4, before the start, yet
// the case expects the 5 bytes left in the file.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// For example, 100 bytes from offset 3 of "short" take 1 byte of chunk 3, all 4 of chunk 4 and the
// 2 of chunk 5, 7 in total. A chunk that would give no bytes gets no entry.
TEST_P(ReadPlanRangeTest, CoversTheOverlappingChunks) {
    const auto plan = read_plan(disk, GetParam().path, GetParam().start, GetParam().length);
    ASSERT_TRUE(plan);
    std::vector<Span> entries;
    for (const ReadPlanEntry& entry : plan->entries)
        entries.push_back({entry.chunk.id.bytes[0], entry.begin, entry.end});
    EXPECT_EQ(entries, GetParam().entries);
    EXPECT_EQ(plan->total, GetParam().total);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadPlanRangeTest,
    ::testing::Values(
        PlanCase{"SecondChunkOnly", "two", kMiB, 100, {{2, 0, 100}}, 100},
        PlanCase{"WholeFile", "/two", 0, 2 * kMiB, {{1, 0, kMiB}, {2, 0, kMiB}}, 2 * kMiB},
        PlanCase{"AcrossTheBoundary", "two", kMiB - 10, 20, {{1, kMiB - 10, kMiB}, {2, 0, 10}}, 20},
        PlanCase{"EndsOnTheBoundary", "two", 0, kMiB, {{1, 0, kMiB}}, kMiB},
        PlanCase{"ClippedToTheSize", "short", 3, 100, {{3, 3, 4}, {4, 0, 4}, {5, 0, 2}}, 7},
        PlanCase{"HugeLengthSaturates", "short", 5, kMax, {{4, 1, 4}, {5, 0, 2}}, 5},
        PlanCase{"InsideOneChunk", "short", 5, 2, {{4, 1, 3}}, 2},
        PlanCase{"EmptyRange", "short", 4, 0, {}, 0}, PlanCase{"AtTheEnd", "short", 10, 5, {}, 0},
        PlanCase{"BeyondTheEnd", "short", 50, 5, {}, 0},
        // A node whose chunks record more bytes than its size: nothing past the size.
        PlanCase{"PastTheSizeInsideAChunk", "long_chunks", 7, 1, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// "many": 80 bytes in 20 chunks of 4, chunk i with seed 10 + i.
struct AheadCase {
    const char* name;
    std::uint64_t start;
    std::uint64_t length;
    AheadRange ahead;
    std::vector<std::uint8_t> listed;  // seeds
    // The end of the last listed chunk, which may lie past the range's end, or 0 when nothing is
    // listed. ReadAhead::listed takes this value, so the next range can start where the listing
    // stopped.
    std::uint64_t ahead_end;
};

class ReadPlanAheadTest : public ReadPlanTest, public ::testing::WithParamInterface<AheadCase> {};

// A chunk is listed by where it starts. With a read of bytes 0 to 2 and the range 2 to 14, the
// chunks starting at 4, 8 and 12 are listed whole, so the listing ends at 16; the chunk at 0
// belongs to the read itself.
TEST_P(ReadPlanAheadTest, ListsTheWholeChunksStartingInTheRangeAfterTheRead) {
    state::FileNode many{.chunks = {}, .size = 80, .completo = true};
    for (std::uint8_t i = 0; i < 20; ++i) many.chunks.push_back(chunk_of(10 + i, 4));
    ASSERT_TRUE(disk.fat.fat_update_node("many", many));
    // Only seed 12 is placed, so listings that include it mix placed and unplaced chunks.
    disk.placement.insert_or_assign(chunk_of(12, 4).id, state::testing::placement_entry(2));

    const AheadCase& given = GetParam();
    const auto plan = read_plan(disk, "many", given.start, given.length, given.ahead);
    ASSERT_TRUE(plan);
    std::vector<std::uint8_t> listed;
    for (const ReadPlanEntry& entry : plan->ahead) {
        listed.push_back(entry.chunk.id.bytes[0]);
        EXPECT_EQ(entry.placement, state::placement_copy(disk, entry.chunk.id));
    }
    EXPECT_EQ(listed, given.listed);
    EXPECT_EQ(plan->ahead_end, given.ahead_end);
}

std::vector<std::uint8_t> seeds(std::uint8_t first, std::uint8_t count) {
    std::vector<std::uint8_t> listed(count);
    for (std::uint8_t i = 0; i < count; ++i) listed[i] = first + i;
    return listed;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadPlanAheadTest,
    ::testing::Values(AheadCase{"FromTheReadsEnd", 0, 4, {4, 20}, seeds(11, 4), 20},
                      AheadCase{"NotTheChunkTheReadEndsIn", 0, 2, {2, 14}, seeds(11, 3), 16},
                      AheadCase{"FromWhereTheLastListingEnded", 0, 4, {12, 30}, seeds(13, 5), 32},
                      AheadCase{"AtMostSixteenChunks", 0, 4, {4, 1000}, seeds(11, 16), 68},
                      AheadCase{"NothingPastTheEnd", 76, 4, {80, 100}, {}, 0},
                      AheadCase{"NothingWithoutARange", 0, 4, {}, {}, 0},
                      AheadCase{"NothingForAReadPastTheEnd", 90, 4, {94, 200}, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadPlanTest, CarriesPlacementsAndTheDisksHandles) {
    disk.chunk_keys_masked = false;
    const auto plan = read_plan(disk, "two", 0, 2 * kMiB);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->entries.size(), 2u);
    EXPECT_EQ(plan->entries[0].placement, state::testing::placement_entry(1));
    // A chunk without a placement is still planned; the failure comes only when the plan is
    // executed.
    EXPECT_EQ(plan->entries[1].placement, std::nullopt);
    EXPECT_EQ(plan->entries[1].chunk, chunk_of(2, kMiB));
    const FetchContext& fetch = plan->fetch;
    // Compares the pointers: the plan shares the disk's cache instead of filling one of its own.
    EXPECT_EQ(fetch.plain_cache, disk.plain_cache);
    EXPECT_EQ(fetch.root_key, disk.root_key);
    EXPECT_EQ(fetch.auth_revoked, disk.auth_revoked);
    EXPECT_EQ(fetch.chunk_cache, nullptr);
    EXPECT_EQ(fetch.data_count, 4);
    EXPECT_EQ(fetch.parity_count, 2);
    EXPECT_FALSE(fetch.keys_masked);
}

TEST_F(ReadPlanTest, PathThatIsNoFileFails) {
    EXPECT_EQ(read_plan(disk, "missing", 0, 1).error(),
              state::CoreError::from_fat(state::FatError::NotFound));
    EXPECT_EQ(read_plan(disk, "folder", 0, 1).error(),
              state::CoreError::from_fat(state::FatError::NotAFile));
}

class ChunkOpensTest : public ReadPlanTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ChunkOpensTest, OpensOnlyTheReferencedChunk) {
    disk.chunk_keys_masked = GetParam();
    const std::vector<std::uint8_t> plaintext(5000, 'v');
    const storage::SealedChunk sealed = storage::seal_chunk(disk.root_key->view(), plaintext);
    // The reference must be made with the same masking flag the disk has, or its key is read
    // wrongly.
    const storage::ChunkRef chunk =
        storage::make_chunk_ref(plaintext.size(), sealed, disk.root_key->view(), GetParam());
    EXPECT_TRUE(chunk_opens(disk, chunk, sealed.ciphertext));

    std::vector<std::uint8_t> damaged = sealed.ciphertext;
    damaged[damaged.size() / 2] ^= 1;
    EXPECT_FALSE(chunk_opens(disk, chunk, damaged));
    // Validly sealed under the same root key but from other content, so a refusal here shows that
    // the reference is tied to its own chunk.
    const storage::SealedChunk other = storage::seal_chunk(disk.root_key->view(), damaged);
    EXPECT_FALSE(chunk_opens(disk, chunk, other.ciphertext));
    disk.chunk_keys_masked = !GetParam();  // the key read the other way
    EXPECT_FALSE(chunk_opens(disk, chunk, sealed.ciphertext));
}

INSTANTIATE_TEST_SUITE_P(KeysMaskedOrNot, ChunkOpensTest, ::testing::Bool());

}  // namespace
}  // namespace velmora::engine::read_plan_test
