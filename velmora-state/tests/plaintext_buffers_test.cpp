#include <gtest/gtest.h>

#include <cstdint>
#include <velmora/state/plaintext_buffers.hpp>
#include <velmora/state/shared_plaintext.hpp>

namespace velmora::state::plaintext_buffers_test {
namespace {

constexpr std::size_t kKib = 1024;

ByteBuffer buffer_of(std::size_t capacity) {
    ByteBuffer buffer;
    buffer.reserve(capacity);
    return buffer;
}

TEST(PlaintextBuffersTest, ATakeGetsTheSmallestKeptBufferThatHoldsIt) {
    PlaintextBuffers buffers(kKib * kKib);
    ByteBuffer small = buffer_of(64 * kKib);
    ByteBuffer large = buffer_of(256 * kKib);
    ByteBuffer middle = buffer_of(128 * kKib);
    const std::uint8_t* middle_memory = middle.data();
    buffers.give_back(std::move(small));
    buffers.give_back(std::move(large));
    buffers.give_back(std::move(middle));

    const ByteBuffer taken = buffers.take(100 * kKib);
    EXPECT_EQ(taken.data(), middle_memory);
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(buffers.kept_bytes(), 320 * kKib);
    EXPECT_EQ(buffers.take(300 * kKib).capacity(), 0u);  // none holds it: a new one
}

TEST(PlaintextBuffersTest, KeepsNoSmallBufferAndNothingPastTheBudget) {
    PlaintextBuffers buffers(200 * kKib);
    buffers.give_back(buffer_of(16 * kKib));
    EXPECT_EQ(buffers.kept_bytes(), 0u);
    buffers.give_back(buffer_of(64 * kKib));
    buffers.give_back(buffer_of(128 * kKib));
    buffers.give_back(buffer_of(72 * kKib));  // past the budget: the smallest goes
    EXPECT_EQ(buffers.kept_bytes(), 200 * kKib);
    buffers.give_back(buffer_of(300 * kKib));  // larger than the whole budget
    EXPECT_EQ(buffers.kept_bytes(), 200 * kKib);
    EXPECT_EQ(buffers.take(65 * kKib).capacity(), 72 * kKib);
}

TEST(PlaintextBuffersTest, FreeKeptLeavesNoneToTake) {
    PlaintextBuffers buffers(kKib * kKib);
    buffers.give_back(buffer_of(64 * kKib));
    buffers.give_back(buffer_of(128 * kKib));
    buffers.free_kept();
    EXPECT_EQ(buffers.kept_bytes(), 0u);
    EXPECT_EQ(buffers.take(64 * kKib).capacity(), 0u);
}

// Handed as it is to the next opening, which writes over what it reads: not wiped on the way.
TEST(PlaintextBuffersTest, ThePlaintextsLastHolderGivesItsBufferBackForTheNextOpening) {
    // A size no other plaintext of the test program has, so that the take finds this one.
    constexpr std::size_t kOddSize = 777 * kKib + 3;
    const std::uint8_t* memory = nullptr;
    {
        SharedPlaintext plaintext(ByteBuffer(kOddSize, 0xab));
        memory = plaintext.bytes().data();
        const SharedPlaintext second_holder = plaintext;
    }
    const ByteBuffer taken = plaintext_buffers().take(kOddSize);
    EXPECT_EQ(taken.data(), memory);
    EXPECT_GE(taken.capacity(), kOddSize);
}

}  // namespace
}  // namespace velmora::state::plaintext_buffers_test
