// expand_message_xmd(SHA-512) against the published vectors.

#include <gtest/gtest.h>

#include <string_view>
#include <velmora/cp-client/expand_message_xmd.hpp>

#include "test_vectors.hpp"

namespace velmora::cp_client::expand_message_xmd_test {
namespace {

constexpr char kLayers[] = "layer_vectors.txt";

Bytes bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(ExpandMessageXmd, ReproducesTheSha512Vectors) {
    const Bytes dst = bytes_of("QUUX-V01-CS02-with-expander-SHA512-256");
    const auto vectors = vectors_named(kLayers, "xmd-");
    // Without the count, a file that yields no matching vectors would let the loop pass with
    // nothing checked.
    ASSERT_EQ(vectors.size(), 10U);
    for (const TestVector& vector : vectors) {
        // The size of the buffer is the requested output length: the function gets no separate
        // length, so `out` must be sized from the vector before the call.
        Bytes out(std::stoul(vector.values.at("length")));
        expand_message_xmd_sha512(vector.bytes("msg"), dst, out);
        EXPECT_EQ(out, vector.bytes("uniform_bytes")) << vector.name;
    }
}

}  // namespace
}  // namespace velmora::cp_client::expand_message_xmd_test
