/*
 * Checks that sealing a state witness is deterministic and that opening accepts only the exact
 * bytes sealed under the same disk's key. Both tests take their keys from one helper, which
 * derives them per disk from a single random root key.
 */
#include <gtest/gtest.h>

#include <velmora/crypto/random.hpp>
#include <velmora/state/disk_keys.hpp>
#include <velmora/state/state_witness.hpp>

namespace velmora::state::state_witness_test {
namespace {

const DiskId kDisk{{1}};
const StateWitness kWitness{.state_hash = {7, 7, 7}, .generation = 9};

crypto::LockedKey state_key(const DiskId& disk) {
    // Static, so each call derives from the same root key; a fresh random key per call would make
    // even an intact witness fail to open.
    static const crypto::LockedKey root_key = crypto::random_locked_key();
    return derive_disk_state_key(root_key, disk);
}

TEST(StateWitness, OpensAsSealedAndTheSameStateSealsToTheSameBytes) {
    const std::vector<std::uint8_t> sealed = seal_state_witness(kWitness, state_key(kDisk));
    EXPECT_EQ(open_state_witness(sealed, state_key(kDisk)), kWitness);
    EXPECT_EQ(seal_state_witness(kWitness, state_key(kDisk)), sealed);
    // Only the generation changes, from 9 to 10, which shows that it takes part in the sealed
    // bytes.
    EXPECT_NE(
        seal_state_witness({.state_hash = kWitness.state_hash, .generation = 10}, state_key(kDisk)),
        sealed);
}

// Nothing but the witness sealed under the disk's own key opens: a damaged byte anywhere, a
// header of another version, another disk's witness.
TEST(StateWitness, ADamagedOrForeignWitnessNeverOpens) {
    const std::vector<std::uint8_t> sealed = seal_state_witness(kWitness, state_key(kDisk));
    std::vector<std::vector<std::uint8_t>> refused;
    for (const std::size_t at : {std::size_t{5}, std::size_t{20}, sealed.size() - 1}) {
        std::vector<std::uint8_t> damaged = sealed;
        // Flipping one bit changes the byte whatever it held, so no sample can stay intact by
        // chance.
        damaged[at] ^= 0x01;
        refused.push_back(std::move(damaged));
    }
    std::vector<std::uint8_t> other_version = sealed;
    other_version[4] = 2;
    refused.push_back(std::move(other_version));
    refused.push_back(std::vector<std::uint8_t>(sealed.begin(), sealed.end() - 1));
    refused.push_back(seal_state_witness(kWitness, state_key(DiskId{{2}})));
    for (const auto& bytes : refused) EXPECT_FALSE(open_state_witness(bytes, state_key(kDisk)));
}

}  // namespace
}  // namespace velmora::state::state_witness_test
