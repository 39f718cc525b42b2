/*
 * Checks how a record of released chunk placements is sealed, applied and pruned. Each entry joins
 * a chunk id, a one-fragment placement and a release time. A record is sealed under a key derived
 * for one disk and opened again, applied to a placement table, or extended with new entries while
 * aged ones fall away.
 */
#include <gtest/gtest.h>

#include <velmora/crypto/random.hpp>
#include <velmora/state/disk_keys.hpp>
#include <velmora/state/release_record.hpp>

namespace velmora::state::release_record_test {
namespace {

const DiskId kDisk{{1}};
constexpr std::uint64_t kNow = 1'800'000'000;

// The root key is drawn once and kept, so two calls for the same disk derive the same key. A fresh
// root per call would make the record fail to open even for its own disk.
crypto::LockedKey state_key(const DiskId& disk) {
    static const crypto::LockedKey root_key = crypto::random_locked_key();
    return derive_disk_state_key(root_key, disk);
}

Hash chunk(std::uint8_t byte) {
    Hash id;
    id.bytes.fill(byte);
    return id;
}

// The object key is all that varies between entries, so two placements of one chunk differ here
// only in where the fragment lies.
storage::PlacementEntry entry_at(const std::string& first_key) {
    storage::PlacementEntry entry{.ec = {1, 0}, .ct_len = 10, .fragments = {}};
    storage::FragmentLoc fragment;
    fragment.backend = "mem";
    fragment.object_key = first_key;
    entry.fragments.push_back(std::move(fragment));
    return entry;
}

TEST(ReleaseRecord, OpensAsSealedAndNeverUnderAnotherDisksKeyOrWithADamagedByte) {
    const ReleaseRecord record{released_placement(chunk(1), entry_at("disks/a/obj/x"), kNow)};
    const std::vector<std::uint8_t> sealed = seal_release_record(record, state_key(kDisk));
    EXPECT_EQ(open_release_record(sealed, state_key(kDisk)), record);
    EXPECT_FALSE(open_release_record(sealed, state_key(DiskId{{2}})));
    std::vector<std::uint8_t> damaged = sealed;
    damaged.back() ^= 0x01;
    EXPECT_FALSE(open_release_record(damaged, state_key(kDisk)));
}

// Only the placement released goes: an upload of the same chunk made since, under other names,
// stays; so do other chunks.
TEST(ReleaseRecord, DropsOnlyThePlacementsItNames) {
    PlacementTable placement;
    placement.insert_or_assign(chunk(1), entry_at("disks/a/obj/released"));
    placement.insert_or_assign(chunk(2), entry_at("disks/a/obj/uploaded-again"));
    placement.insert_or_assign(chunk(3), entry_at("disks/a/obj/other"));
    // Chunk 2 was released as "first" but the table holds "uploaded-again", so matching on the
    // chunk id alone would drop a live placement.
    const ReleaseRecord record{released_placement(chunk(1), entry_at("disks/a/obj/released"), kNow),
                               released_placement(chunk(2), entry_at("disks/a/obj/first"), kNow)};
    EXPECT_EQ(drop_released_placements(placement, record), std::vector<Hash>{chunk(1)});
    EXPECT_FALSE(placement.contains(chunk(1)));
    EXPECT_TRUE(placement.contains(chunk(2)));
    EXPECT_TRUE(placement.contains(chunk(3)));
}

TEST(ReleaseRecord, AWriteLeavesOutTheEntriesPastTheirTime) {
    // One second past the kept time; `recent` sits exactly on the limit and must stay.
    const ReleasedPlacement old =
        released_placement(chunk(1), entry_at("k1"), kNow - kReleaseRecordKeptSeconds - 1);
    const ReleasedPlacement recent =
        released_placement(chunk(2), entry_at("k2"), kNow - kReleaseRecordKeptSeconds);
    const ReleasedPlacement added = released_placement(chunk(3), entry_at("k3"), kNow);
    // Survivors come first and the added entries follow.
    EXPECT_EQ(record_with({old, recent}, std::span(&added, 1), kNow),
              (ReleaseRecord{recent, added}));
}

}  // namespace
}  // namespace velmora::state::release_record_test
