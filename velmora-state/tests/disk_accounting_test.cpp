/*
 * Checks the figures and lists derived from an open disk: bytes stored including parity,
 * placements that reach beyond a set of back ends, overlap between text lists, and the joined
 * kinds of the size history. Each disk test starts from an empty disk and fills only the placement
 * map or the size history that the function under test reads.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <velmora/state/disk_accounting.hpp>

#include "disk_samples.hpp"

namespace velmora::state::disk_accounting_test {
namespace {

// Distinct seeds give distinct hashes. Reusing a seed on one disk would replace the earlier
// placement, since the tests insert with insert_or_assign.
Hash id(std::uint8_t seed) {
    Hash hash;
    hash.bytes.fill(seed);
    return hash;
}

// Builds a placement with one fragment per back end named. The byte tests name none, so their
// totals come from the scheme and ct_len alone.
storage::PlacementEntry entry(std::uint8_t data, std::uint8_t parity, std::uint64_t ct_len,
                              std::vector<std::string> backends = {}) {
    storage::PlacementEntry placed{.ec = {data, parity}, .ct_len = ct_len, .fragments = {}};
    for (std::string& backend : backends) {
        placed.fragments.push_back(storage::FragmentLoc{.index = 0,
                                                        .backend = std::move(backend),
                                                        .object_key = "k",
                                                        .frag_hash = {},
                                                        .locator = std::nullopt});
    }
    return placed;
}

struct StoredCase {
    std::uint8_t data;
    std::uint8_t parity;
    std::uint64_t ct_len;
    std::uint64_t bytes;
};

TEST(DiskAccountingTest, StoredBytesRoundFragmentsUp) {
    // A fragment is ct_len divided by the data count, rounded up, and is stored data plus parity
    // times. With 4+2 and 101 bytes that is 26 x 6 = 156, and with 100 bytes 25 x 6 = 150. A data
    // count of 0 is treated as 1, so 0+2 with 10 bytes gives 10 x 3 = 30.
    for (const StoredCase& c :
         {StoredCase{4, 2, 101, 156}, StoredCase{4, 2, 100, 150}, StoredCase{0, 2, 10, 30},
          StoredCase{1, 0, 7, 7}, StoredCase{3, 1, 0, 0}}) {
        OpenDisk disk = testing::empty_disk();
        disk.placement.insert_or_assign(id(1), entry(c.data, c.parity, c.ct_len));
        EXPECT_EQ(stored_bytes(disk), c.bytes)
            << int(c.data) << "+" << int(c.parity) << " " << c.ct_len;
    }
    OpenDisk disk = testing::empty_disk();
    EXPECT_EQ(stored_bytes(disk), 0u);
    disk.placement.insert_or_assign(id(1), entry(4, 2, 101));
    disk.placement.insert_or_assign(id(2), entry(0, 0, 5));
    // 156 for the first placement plus 5 for the 0+0 one, which counts as a single whole copy.
    EXPECT_EQ(stored_bytes(disk), 161u);
}

TEST(DiskAccountingTest, PlacementsOutsideTheGivenBackEnds) {
    OpenDisk disk = testing::empty_disk();
    disk.placement.insert_or_assign(id(1), entry(2, 0, 1, {"local", "s3:a"}));
    disk.placement.insert_or_assign(id(2), entry(2, 0, 1, {"local", "local"}));
    disk.placement.insert_or_assign(id(3), entry(2, 0, 1));  // no fragment
    disk.placement.insert_or_assign(id(4), entry(2, 0, 1, {"S3:a"}));

    // A placement is inside only when it has fragments and all of them sit on listed back ends.
    // With just "local", id 2 is inside and the other three are outside. Id 3 has no fragment and
    // stays outside for every list, and "S3:a" differs from "s3:a" because case matters.
    const std::vector<std::pair<std::vector<std::string>, std::uint64_t>> cases{
        {{}, 4},
        {{"local"}, 3},
        {{"local", "s3:a"}, 2},
        {{"local", "s3:a", "S3:a"}, 1},
        {{"x"}, 4}};
    for (const auto& [ids, outside] : cases) {
        EXPECT_EQ(count_placements_outside(disk, ids), outside) << ids.size();
    }
}

TEST(DiskAccountingTest, ListsOverlapByExactText) {
    using Texts = std::vector<std::string>;
    // One shared element is enough, at any position. Case and trailing spaces count as
    // differences, and an empty list overlaps nothing.
    EXPECT_TRUE(lists_overlap(Texts{"a", "b"}, Texts{"c", "b"}));
    EXPECT_FALSE(lists_overlap(Texts{"a"}, Texts{"A", "a "}));
    EXPECT_FALSE(lists_overlap(Texts{}, Texts{"a"}));
    EXPECT_FALSE(lists_overlap(Texts{"a"}, Texts{}));
}

TEST(DiskAccountingTest, StateKindsJoinTheSizePointKinds) {
    OpenDisk disk = testing::empty_disk();
    EXPECT_EQ(state_kinds(disk), "");
    // Only the kind of each point reaches the result, joined by commas with no trailing one.
    disk.size_history = {SizePoint{1, 0, 0, "auto", ""}, SizePoint{2, 0, 1, "manual", "x"},
                         SizePoint{3, 0, 0, "sync", ""}};
    EXPECT_EQ(state_kinds(disk), "auto,manual,sync");
}

}  // namespace
}  // namespace velmora::state::disk_accounting_test
