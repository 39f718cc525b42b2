// The ristretto255 group against the published vectors: the generator's multiples, the
// encodings that must not decode, and the map of uniform bytes; the identity is refused.

#include <gtest/gtest.h>

#include <velmora/cp-client/ristretto255.hpp>

#include "test_vectors.hpp"

namespace velmora::cp_client::ristretto255_test {
namespace {

constexpr char kLayers[] = "layer_vectors.txt";

Bytes of(const Element& element) {
    return {element.begin(), element.end()};
}

TEST(Ristretto255, GeneratorMultiplesEncodeAsPublished) {
    const auto multiples = vectors_named(kLayers, "ristretto-multiples");
    ASSERT_EQ(multiples.size(), 1U);
    for (std::uint8_t n = 0; n < 16; ++n) {
        const Bytes expected = multiples[0].bytes("B" + std::to_string(n));
        Scalar scalar;
        scalar.data()[0] = n;
        const OpaqueResult<Element> product = scalar_mult_base(scalar);
        if (n == 0) {
            // The identity is never a product we accept, nor an element we decode.
            EXPECT_EQ(product, std::unexpected(OpaqueError::Internal));
            EXPECT_EQ(decode_element(expected), std::unexpected(OpaqueError::IdentityElement));
            continue;
        }
        ASSERT_TRUE(product) << int{n};
        EXPECT_EQ(of(*product), expected) << int{n};
        EXPECT_EQ(decode_element(expected), product) << int{n};
    }
}

TEST(Ristretto255, RefusesEveryInvalidEncoding) {
    const auto invalid = vectors_named(kLayers, "ristretto-invalid");
    ASSERT_EQ(invalid.size(), 1U);
    ASSERT_EQ(invalid[0].values.size(), 29U);
    for (const auto& [name, hex] : invalid[0].values) {
        EXPECT_EQ(decode_element(invalid[0].bytes(name)), std::unexpected(OpaqueError::Internal))
            << name;
    }
    EXPECT_EQ(decode_element(Bytes(31, 1)), std::unexpected(OpaqueError::Internal));
}

TEST(Ristretto255, MapsUniformBytesAsPublished) {
    const auto vectors = vectors_named(kLayers, "ristretto-map-");
    ASSERT_EQ(vectors.size(), 11U);
    for (const TestVector& vector : vectors) {
        const Bytes input = vector.bytes("input");
        EXPECT_EQ(of(element_from_uniform(fixed<kUniformBytes>(input))), vector.bytes("element"))
            << vector.name;
    }
}

}  // namespace
}  // namespace velmora::cp_client::ristretto255_test
