/*
 * Checks how content is split into pieces at points chosen by the content itself. The cut of the
 * whole content by chunk_cut_points is the reference, and the other ways of finding cuts must
 * agree with it: settled_cut on content that is still arriving, and the shortcuts that compute the
 * cuts of a zero run without reading it. Further tests look at the sizes of the pieces and at how
 * far an edit moves the cuts. Most use small limits, so that little content gives many pieces.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>
#include <velmora/storage/chunker.hpp>

#include "cut_search.hpp"

namespace velmora::storage::chunker_test {
namespace {

constexpr ChunkerParams kSmall{.min_size = 64, .avg_size = 256, .max_size = 1024};

std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

// Walks the pieces in order with the offset where the next must begin, which rules out gaps and
// overlaps. The last piece alone may be shorter than the minimum, as the content ends there. The
// final sum must reach the size, so an empty list passes only for empty content.
void expect_valid_cut(const std::vector<CutPoint>& cuts, std::size_t size,
                      const ChunkerParams& params) {
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        EXPECT_EQ(cuts[i].offset, next) << "piece " << i;
        EXPECT_GT(cuts[i].length, 0u) << "piece " << i;
        EXPECT_LE(cuts[i].length, params.max_size) << "piece " << i;
        if (i + 1 < cuts.size()) {
            EXPECT_GE(cuts[i].length, params.min_size) << "piece " << i;
        }
        next += cuts[i].length;
    }
    EXPECT_EQ(next, size);
}

struct CutCase {
    ChunkerParams params;
    std::size_t size;
};

class ChunkerInvariants : public ::testing::TestWithParam<CutCase> {};

TEST_P(ChunkerInvariants, PiecesCoverTheContentWithinTheSizes) {
    const auto [params, size] = GetParam();
    const auto content = random_bytes(size, static_cast<std::uint32_t>(size));
    const auto cuts = chunk_cut_points(content, params);
    expect_valid_cut(cuts, size, params);
    // A second run over the same bytes must give the same cuts, since equal content has to split
    // alike.
    EXPECT_EQ(chunk_cut_points(content, params), cuts);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChunkerInvariants,
                         ::testing::Values(CutCase{kSmall, 1}, CutCase{kSmall, 65},
                                           CutCase{kSmall, 1025}, CutCase{kSmall, 100'000},
                                           CutCase{ChunkerParams{}, 262'145},
                                           CutCase{ChunkerParams{}, 3'000'000},
                                           CutCase{ChunkerParams{}, 24'000'000}));

// The cuts of content taken as it arrives, in pieces of random sizes up to `largest_arrival`:
// settled cuts while it comes, the whole cut of what is left at its end.
std::vector<CutPoint> streamed_cuts(std::span<const std::uint8_t> content,
                                    const ChunkerParams& params, std::size_t largest_arrival,
                                    std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<std::size_t> arrival(1, largest_arrival);
    std::vector<CutPoint> cuts;
    std::uint64_t start = 0;
    std::uint64_t arrived = 0;
    // One scan object serves the whole stream and is not reset after a cut, so settled_cut has to
    // leave it ready both for more bytes of the same piece and for the start of the next.
    CutScan scan;
    while (arrived < content.size()) {
        // The last arrival is clamped to the end of the content.
        arrived = std::min<std::uint64_t>(content.size(), arrived + arrival(generator));
        // A single arrival can complete several pieces, so the inner loop runs until no cut is
        // settled. The span begins at the start of the open piece, and the lengths returned count
        // from there.
        while (const auto length =
                   settled_cut(content.subspan(start, arrived - start), params, scan)) {
            cuts.push_back({start, *length});
            start += *length;
        }
    }
    // What is left has no more bytes to wait for, so the ordinary cutter finishes it. Its offsets
    // count from start and are moved back to positions in the whole content. Empty content skips
    // the loop above and gives no pieces here either.
    for (const CutPoint& rest : chunk_cut_points(content.subspan(start), params)) {
        cuts.push_back({start + rest.offset, rest.length});
    }
    return cuts;
}

struct StreamCase {
    ChunkerParams params;
    std::size_t size;
    std::size_t largest_arrival;
    bool zeros;  // content that never matches: every cut forced at the maximum
};

class StreamedCuts : public ::testing::TestWithParam<StreamCase> {};

// Where the arrivals happen to break must not show in the cuts. Three seeds give three patterns of
// arrival for each case, and the cases go from one byte at a time to arrivals that can hold many
// pieces.
TEST_P(StreamedCuts, EqualTheCutOfTheWholeContent) {
    const auto [params, size, largest_arrival, zeros] = GetParam();
    const auto content = zeros ? std::vector<std::uint8_t>(size, 0)
                               : random_bytes(size, static_cast<std::uint32_t>(size));
    const auto whole = chunk_cut_points(content, params);
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        EXPECT_EQ(streamed_cuts(content, params, largest_arrival, seed), whole) << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, StreamedCuts,
                         ::testing::Values(StreamCase{kSmall, 0, 10, false},
                                           StreamCase{kSmall, 63, 10, false},
                                           StreamCase{kSmall, 300, 7, false},
                                           StreamCase{kSmall, 5'000, 1, false},
                                           StreamCase{kSmall, 100'000, 3'000, false},
                                           StreamCase{kSmall, 10'000, 100, true},
                                           StreamCase{ChunkerParams{}, 6'000'000, 1 << 20, false},
                                           StreamCase{ChunkerParams{}, 9'000'000, 9'000'000, true},
                                           StreamCase{ChunkerParams{}, 12'000'000, 65'536, false}));

// The content is 8 MiB from a fixed seed, so the statistics come out the same in each run. With an
// average of 256 the mean has to lie between 256 and 384 bytes.
TEST(Chunker, NormalizedCutsGatherAroundTheAverage) {
    const auto content = random_bytes(8 << 20, 7);
    const auto cuts = chunk_cut_points(content, kSmall);
    const double mean = static_cast<double>(content.size()) / static_cast<double>(cuts.size());
    const auto at_maximum =
        std::ranges::count(cuts, std::uint64_t{kSmall.max_size}, &CutPoint::length);
    // The harder mask below the average and the easier one above it keep pieces off the
    // limits: the mean stays between the average and half again, and hardly any piece is forced.
    EXPECT_GT(mean, kSmall.avg_size);
    EXPECT_LT(mean, 1.5 * kSmall.avg_size);
    EXPECT_LT(at_maximum, static_cast<std::ptrdiff_t>(cuts.size() / 100));
}

TEST(Chunker, ZeroBytesNeverMatchAndAreCutAtTheMaximum) {
    const std::vector<std::uint8_t> zeros(10'240, 0);
    const auto cuts = chunk_cut_points(zeros, kSmall);
    ASSERT_EQ(cuts.size(), 10u);
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        // 10,240 zeros make ten pieces of 1024, at offsets 0, 1024, 2048 and so on.
        EXPECT_EQ(cuts[i], (CutPoint{i * 1024, 1024}));
        const auto search = find_cut(std::span(zeros).subspan(cuts[i].offset), kSmall);
        EXPECT_EQ(search.length, 1024u);
        // Pinning the hash shows a change in the hashing even where the lengths stay the same.
        // Such a change would move the cuts of other content, and stored chunks would no longer
        // match new ones.
        EXPECT_EQ(search.hash, 14169102344523991076ULL);
    }
}

// Every published average, the two ends of each phase and the forced maximum.
TEST(Chunker, AZeroRunIsCutAsTheChunkerCutsItsBytes) {
    const std::vector<ChunkerParams> all_params{
        kSmall,
        {.min_size = 4096, .avg_size = 16384, .max_size = 65536},
        {.min_size = 8192, .avg_size = 32768, .max_size = 131072},
        {.min_size = 16384, .avg_size = 65536, .max_size = 262144},
        {.min_size = 65536, .avg_size = 262144, .max_size = 1048576},
        ChunkerParams{},
        {.min_size = 1048576, .avg_size = 4194304, .max_size = 8388608},
    };
    for (const ChunkerParams& params : all_params) {
        // Seven bytes beyond the maximum leave room for the longest run tried, in which the cut is
        // forced before the content ends.
        const std::vector<std::uint8_t> zeros(params.max_size + 7, 0);
        const std::uint64_t min = params.min_size;
        const std::uint64_t avg = params.avg_size;
        const std::uint64_t max = params.max_size;
        // The vector type is spelled out because the list mixes an int with 64-bit values, from
        // which no common type is deduced. For the small limits the lengths are 1, 64, 65, 130,
        // 255, 256, 257, 1023, 1024 and 1031.
        for (const std::uint64_t length : std::vector<std::uint64_t>{
                 1, min, min + 1, min + 66, avg - 1, avg, avg + 1, max - 1, max, max + 7}) {
            const auto scanned = find_cut(std::span(zeros).first(length), params);
            // The computed cut gets the length alone and must match the scan in the hash too, not
            // just in where it cuts.
            const auto computed = find_zero_run_cut(length, params);
            EXPECT_EQ(computed.length, scanned.length) << params.avg_size << " " << length;
            EXPECT_EQ(computed.hash, scanned.hash) << params.avg_size << " " << length;
        }
    }
}

// Whatever follows the run, its settled pieces are the first cuts of the whole content.
TEST(Chunker, TheSettledPiecesOfAZeroRunBeginTheCutOfTheWholeContent) {
    // The runs lie around multiples of the 1024 maximum: 1023 settles nothing, 1024 and 1500
    // settle one piece, 10,240 and 10,241 ten, and 12,000 settles eleven with 736 zeros left over.
    for (const std::uint64_t zeros : {1023u, 1024u, 1500u, 10'240u, 10'241u, 12'000u}) {
        const ZeroRunPieces pieces = settled_zero_pieces(zeros, kSmall);
        EXPECT_EQ(pieces.count == 0, zeros < kSmall.max_size) << zeros;
        // The zeros left over are fewer than a full piece. They stay unsettled because the bytes
        // that follow may belong to the same piece.
        EXPECT_LT(zeros - pieces.length * pieces.count, kSmall.max_size) << zeros;
        for (const std::size_t after : {std::size_t{0}, std::size_t{3}, std::size_t{5000}}) {
            std::vector<std::uint8_t> content(zeros, 0);
            const auto tail = random_bytes(after, 8);
            content.insert(content.end(), tail.begin(), tail.end());
            const auto cuts = chunk_cut_points(content, kSmall);
            // Stops the test before the loop below could index past the cuts.
            ASSERT_GE(cuts.size(), pieces.count);
            for (std::uint64_t i = 0; i < pieces.count; ++i) {
                EXPECT_EQ(cuts[i], (CutPoint{i * pieces.length, pieces.length}))
                    << zeros << " " << after << " " << i;
            }
        }
    }
}

TEST(Chunker, EmptyContentHasNoPieces) {
    EXPECT_TRUE(chunk_cut_points({}, ChunkerParams{}).empty());
}

// 262,144 is the default minimum, so even content of exactly that size is not searched for a cut.
TEST(Chunker, ContentUpToTheMinimumIsOnePiece) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{262'144}}) {
        const auto content = random_bytes(size, 3);
        EXPECT_EQ(chunk_cut_points(content, ChunkerParams{}), (std::vector<CutPoint>{{0, size}}));
    }
}

TEST(Chunker, AnEditMovesOnlyTheCutsNearIt) {
    auto content = random_bytes(8'000'000, 11);
    const auto before = chunk_cut_points(content, ChunkerParams{});
    // The flip surely changes the byte and keeps the length of the content, so offsets before and
    // after can be compared directly.
    content[4'000'000] ^= 0xFF;
    const auto after = chunk_cut_points(content, ChunkerParams{});
    std::size_t kept = 0;
    for (const auto& cut : before) {
        // Offsets within a list are distinct, so each old piece is found at most once, and only
        // with both offset and length unchanged.
        kept += std::ranges::count(after, cut);
    }
    // Two pieces may change: the one that holds the edit and, if its end moves, the one after it.
    // From there the cuts must fall on the old places again.
    EXPECT_GE(kept, before.size() - 2);
}

}  // namespace
}  // namespace velmora::storage::chunker_test
