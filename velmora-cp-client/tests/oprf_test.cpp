// The OPRF (ristretto255-SHA512, base mode) against the published vectors.

#include <gtest/gtest.h>

#include <velmora/cp-client/oprf.hpp>

#include "test_vectors.hpp"

namespace velmora::cp_client::oprf_test {
namespace {

constexpr char kLayers[] = "layer_vectors.txt";

// Copies into the byte type the vectors come in, so both sides compare by value.
Bytes of(const Element& element) {
    return {element.begin(), element.end()};
}

template <std::size_t N>
Bytes of(const SecretBytes<N>& secret) {
    return {secret.data(), secret.data() + N};
}

TEST(Oprf, ReproducesTheRistretto255Sha512Vectors) {
    const auto vectors = vectors_named(kLayers, "oprf-");
    // Without the count, a missing group of vectors would leave the loop empty and the test would
    // pass.
    ASSERT_EQ(vectors.size(), 2U);
    for (const TestVector& vector : vectors) {
        const OpaqueResult<OprfKeyPair> key =
            oprf_derive_key_pair(vector.bytes("seed"), vector.bytes("key_info"));
        ASSERT_TRUE(key) << vector.name;
        EXPECT_EQ(of(key->secret), vector.bytes("skSm")) << vector.name;

        const Bytes input = vector.bytes("input");
        const Bytes blind_bytes = vector.bytes("blind");
        // The blind comes from the vector, since a random one would give a blinded element that no
        // fixed bytes could match.
        const Scalar blind(fixed<kScalarBytes>(blind_bytes));
        const OpaqueResult<Element> blinded = oprf_blind(input, blind);
        ASSERT_TRUE(blinded) << vector.name;
        EXPECT_EQ(of(*blinded), vector.bytes("blinded_element")) << vector.name;
        const OpaqueResult<Element> evaluated = oprf_blind_evaluate(key->secret, *blinded);
        ASSERT_TRUE(evaluated) << vector.name;
        EXPECT_EQ(of(*evaluated), vector.bytes("evaluation_element")) << vector.name;
        // Takes the same blind again to undo it: the output depends on the input and the key, not
        // on the blind.
        const auto output = oprf_finalize(input, blind, *evaluated);
        ASSERT_TRUE(output) << vector.name;
        EXPECT_EQ(of(*output), vector.bytes("output")) << vector.name;
    }
}

TEST(Oprf, RandomBlindsAreNeverZero) {
    // A zero blind would send every input to the identity element and could not be undone.
    for (int i = 0; i < 64; ++i) EXPECT_FALSE(scalar_is_zero(random_nonzero_scalar()));
    // Zero has no inverse, so the call must report an error instead of a scalar.
    EXPECT_EQ(scalar_invert(Scalar()), std::unexpected(OpaqueError::Internal));
}

}  // namespace
}  // namespace velmora::cp_client::oprf_test
