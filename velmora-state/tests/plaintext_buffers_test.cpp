#include <gtest/gtest.h>

#include <algorithm>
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

TEST(PlaintextBuffersTest, ThePlaintextsLastHolderGivesItsBufferBackWiped) {
    // A size no other plaintext of the test program has, so that the take finds this one.
    constexpr std::size_t kOddSize = 777 * kKib + 3;
    const std::uint8_t* memory = nullptr;
    {
        SharedPlaintext plaintext(ByteBuffer(kOddSize, 0xab));
        memory = plaintext.bytes().data();
        const SharedPlaintext second_holder = plaintext;
    }
    ByteBuffer taken = plaintext_buffers().take(kOddSize);
    ASSERT_EQ(taken.data(), memory);
    taken.resize(kOddSize);  // the bytes as the plaintext left them
    EXPECT_TRUE(std::ranges::all_of(taken, [](std::uint8_t byte) { return byte == 0; }));
}

}  // namespace
}  // namespace velmora::state::plaintext_buffers_test
