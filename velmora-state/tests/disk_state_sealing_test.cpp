/*
 * Covers sealing a disk's full state and its journal entries, and opening both again. A full state
 * is opened with a key derived from the root key and disk id, then decoded under the version its
 * container names. Journal entries come in three forms: current ones bound to the hash of the
 * stored state and carrying a link, unlinked ones bound to a generation, and older ones that open
 * only in generation zero. The tests alter one bound value at a time and check which error
 * results.
 */
#include <gtest/gtest.h>

#include <velmora/crypto/container.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/state/disk_state_codec.hpp>
#include <velmora/state/disk_state_sealing.hpp>
#include <velmora/types/codec.hpp>

#include "state_samples.hpp"
#include "stored_disk.hpp"

namespace velmora::state::disk_state_sealing_test {
namespace {

using crypto::CryptoError;
using testing::put_file;

// The disk's state as a sealed one holds it: without the change summary.
DiskState as_sealed(const OpenDisk& disk) {
    // Sealing leaves last_change out, so it has to be cleared before a decoded state can equal the
    // disk's.
    DiskState state = disk_state_of(disk);
    state.last_change.reset();
    return state;
}

class DiskStateSealingTest : public ::testing::Test {
  protected:
    DiskStateSealingTest() {
        put_file(disk_, "a.txt", 1);
        disk_.journal_generation = 6;
    }

    [[nodiscard]] crypto::LockedKey state_key() const {
        return derive_disk_state_key(*disk_.root_key, disk_.disk_id);
    }

    // The version goes from the opened container to the decoder, because the layout of the
    // plaintext depends on it.
    std::expected<FullStateBody, CoreError> open_and_decode(std::span<const std::uint8_t> bytes) {
        const auto opened = open_sealed_state(bytes, state_key());
        if (!opened) return std::unexpected(opened.error());
        return decode_full_state(opened->plaintext, opened->version);
    }

    OpenDisk disk_ = testing::StoredDisk().create();
};

TEST_F(DiskStateSealingTest, AFullStateOpensAsTheNextGeneration) {
    const std::vector<std::uint8_t> sealed = seal_disk_state(disk_);
    // Sealing an unchanged disk twice gives identical bytes, so nothing random may enter the
    // container.
    EXPECT_EQ(sealed, seal_disk_state(disk_));
    const auto body = open_and_decode(sealed);
    ASSERT_TRUE(body);
    // The journal is at generation 6, and a full state is sealed as the one after it.
    EXPECT_EQ(body->generation, 7u);
    EXPECT_EQ(body->state, as_sealed(disk_));

    put_file(disk_, "b.txt", 2);
    EXPECT_NE(seal_disk_state(disk_), sealed);
}

// The whole state is encoded from the disk's own fields, as the DiskState they make would be.
TEST_F(DiskStateSealingTest, TheDisksFieldsEncodeAsTheStateCopiedOutOfThem) {
    DiskState sample = testing::sample_disk_state(5);
    // Copied before sample is moved into the handle, after which its contents can no longer be
    // relied on.
    const std::optional<VersionSummary> last_change = sample.last_change;
    OpenDisk disk = open_disk_handle(crypto::random_locked_key(), disk_.disk_id, nullptr, {}, 1,
                                     0, std::move(sample));
    disk.last_change = last_change;
    EXPECT_EQ(encode_disk_state_of(disk), encode_disk_state(disk_state_of(disk)));

    // A listing changed since it was last hashed is encoded as it stands now.
    ASSERT_TRUE(disk_.fat.fat_update_node("nuovo", testing::file_node({9}, 9)));
    EXPECT_EQ(encode_disk_state_of(disk_), encode_disk_state(disk_state_of(disk_)));
}

TEST_F(DiskStateSealingTest, TheContainerVersionIsBoundToTheState) {
    disk_.format_version = 2;
    std::vector<std::uint8_t> sealed = seal_disk_state(disk_);
    const auto opened = open_sealed_state(sealed, state_key());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->version, 2);

    // 3 is a version the reader knows, so the header passes and authentication fails, because the
    // version is part of what was sealed. The value 4 below fails earlier, at the header.
    sealed[4] = 3;
    EXPECT_EQ(open_sealed_state(sealed, state_key()).error(),
              CoreError::from_crypto(CryptoError::AeadAuth));
    sealed[4] = 4;
    EXPECT_EQ(open_sealed_state(sealed, state_key()).error(),
              CoreError::from_header(crypto::HeaderError::newer(4)));

    disk_.format_version = 1;  // read from the first layout, written in the current one
    const auto rewritten = open_sealed_state(seal_disk_state(disk_), state_key());
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->version, 2);
}

TEST_F(DiskStateSealingTest, AStateUnderAnotherKeyFailsItsCommitment) {
    // Same disk id, other root key. The error is a commitment mismatch, not the failed
    // authentication that altered bytes give, so a wrong key can be told from damage.
    const auto foreign = derive_disk_state_key(testing::filled_key(9), disk_.disk_id);
    EXPECT_EQ(open_sealed_state(seal_disk_state(disk_), foreign).error(),
              CoreError::from_crypto(CryptoError::CommitmentMismatch));
}

TEST_F(DiskStateSealingTest, AStateWithoutGenerationIsGenerationZero) {
    const auto body = open_and_decode(testing::older_full_state(disk_));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->generation, 0u);
    EXPECT_EQ(body->state, as_sealed(disk_));

    // decode_disk_state ignores what follows the state, but decode_full_state must not: a single
    // extra byte is refused, not read as a state without generation.
    std::vector<std::uint8_t> padded = encode_disk_state(disk_state_of(disk_));
    padded.push_back(0);
    const auto refused = decode_full_state(padded, 3);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::Serialization);
}

TEST_F(DiskStateSealingTest, AJournalEntryOpensOnlyOverItsStateAndCarriesItsPlace) {
    StateDelta delta;
    delta.trash.emplace_back().original_path = "x";
    // The hash binds the entry to the state it follows, while the counter and tip become its link,
    // seq 3 and previous.
    disk_.stored_state_hash.fill(5);
    disk_.journal_counter = 3;
    disk_.journal_tip.fill(6);
    const std::vector<std::uint8_t> sealed = seal_journal_delta(disk_, delta);
    ASSERT_TRUE(crypto::parse_sealed_header(sealed));
    EXPECT_EQ(crypto::parse_sealed_header(sealed)->version, kJournalContainerVersion);

    const JournalEntry expected{.link = JournalLink{.seq = 3, .previous = disk_.journal_tip},
                                .delta = delta};
    EXPECT_EQ(open_journal_entry(sealed, disk_), expected);
    disk_.journal_generation = 0;  // the state it follows binds it, not the generation
    EXPECT_EQ(open_journal_entry(sealed, disk_), expected);
    // With another stored state under it, the same entry no longer authenticates, so it cannot be
    // replayed over a state it was not written for.
    disk_.stored_state_hash.fill(7);
    EXPECT_EQ(open_journal_entry(sealed, disk_).error(),
              CoreError::from_crypto(CryptoError::AeadAuth));
}

TEST_F(DiskStateSealingTest, UnlinkedEntriesOpenInTheirGenerationWithoutAPlace) {
    StateDelta delta;
    delta.trash.emplace_back().original_path = "x";
    const JournalEntry unplaced{.link = std::nullopt, .delta = delta};

    // Sealed while the generation is 6, so it opens there and fails once the disk is at 5. It has
    // no link, so its place comes back as nullopt.
    const auto previous = testing::unlinked_journal_entry(disk_, delta);
    EXPECT_EQ(open_journal_entry(previous, disk_), unplaced);
    disk_.journal_generation = 5;
    EXPECT_EQ(open_journal_entry(previous, disk_).error(),
              CoreError::from_crypto(CryptoError::AeadAuth));

    // Refused while the disk is at generation 5 and accepted at 0, the generation given to states
    // that carry none.
    const auto older = testing::older_journal_entry(disk_, delta);
    EXPECT_FALSE(open_journal_entry(older, disk_));
    disk_.journal_generation = 0;
    EXPECT_EQ(open_journal_entry(older, disk_), unplaced);

    // The id is unchanged, so the differing root key alone causes the mismatch.
    OpenDisk foreign = create_disk_handle(testing::filled_key(9), disk_.disk_id, nullptr, {}, 4, 2);
    EXPECT_EQ(open_journal_entry(older, foreign).error(),
              CoreError::from_crypto(CryptoError::CommitmentMismatch));
}

}  // namespace
}  // namespace velmora::state::disk_state_sealing_test
