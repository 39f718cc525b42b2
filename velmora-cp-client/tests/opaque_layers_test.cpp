// The layers under OPAQUE against their published vectors: expand_message_xmd(SHA-512), the
// ristretto255 group, the OPRF, and the Argon2id KSF against libsodium's own Argon2id.

#include <gtest/gtest.h>
#include <sodium.h>

#include <string_view>
#include <velmora/cp-client/expand_message_xmd.hpp>
#include <velmora/cp-client/opaque_ksf.hpp>
#include <velmora/cp-client/oprf.hpp>
#include <velmora/cp-client/ristretto255.hpp>

#include "test_vectors.hpp"

namespace velmora::cp_client {
namespace {

constexpr char kLayers[] = "layer_vectors.txt";

Bytes bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Returns a view into `bytes`, not a copy, so callers keep the bytes in a named variable for as
// long as the span is used.
template <std::size_t N>
std::span<const std::uint8_t, N> fixed(const Bytes& bytes) {
    EXPECT_EQ(bytes.size(), N);
    return std::span<const std::uint8_t, N>(bytes.data(), N);
}

Bytes of(const Element& element) {
    return {element.begin(), element.end()};
}

template <std::size_t N>
Bytes of(const SecretBytes<N>& secret) {
    return {secret.data(), secret.data() + N};
}

TEST(ExpandMessageXmd, ReproducesTheSha512Vectors) {
    // The domain separation tag enters the hash, so any change to this text changes the output for
    // each vector.
    const Bytes dst = bytes_of("QUUX-V01-CS02-with-expander-SHA512-256");
    const auto vectors = vectors_named(kLayers, "xmd-");
    // Fixes the number of vectors. If the name prefix matched nothing, the loop would not run and
    // the test would pass without checking anything.
    ASSERT_EQ(vectors.size(), 10U);
    for (const TestVector& vector : vectors) {
        // The size of `out` is how the function learns the length wanted, so it is taken from the
        // vector before the call.
        Bytes out(std::stoul(vector.values.at("length")));
        expand_message_xmd_sha512(vector.bytes("msg"), dst, out);
        EXPECT_EQ(out, vector.bytes("uniform_bytes")) << vector.name;
    }
}

TEST(Ristretto255, GeneratorMultiplesEncodeAsPublished) {
    const auto multiples = vectors_named(kLayers, "ristretto-multiples");
    ASSERT_EQ(multiples.size(), 1U);
    for (std::uint8_t n = 0; n < 16; ++n) {
        const Bytes expected = multiples[0].bytes("B" + std::to_string(n));
        Scalar scalar;
        // Scalars are little-endian and a default `Scalar` is zero, so writing n into the first
        // byte gives the scalar n; n = 2 must give the encoding listed as B2.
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
        // Decoding checks an encoding and returns it as an `Element`, so the result must equal the
        // product computed above.
        EXPECT_EQ(decode_element(expected), product) << int{n};
    }
}

TEST(Ristretto255, RefusesEveryInvalidEncoding) {
    const auto invalid = vectors_named(kLayers, "ristretto-invalid");
    ASSERT_EQ(invalid.size(), 1U);
    // A vector maps names to values, so the 29 invalid encodings are the entries of this one
    // vector.
    ASSERT_EQ(invalid[0].values.size(), 29U);
    for (const auto& [name, hex] : invalid[0].values) {
        EXPECT_EQ(decode_element(invalid[0].bytes(name)), std::unexpected(OpaqueError::Internal))
            << name;
    }
    // The length is checked too: 31 bytes are one too few for an element.
    EXPECT_EQ(decode_element(Bytes(31, 1)), std::unexpected(OpaqueError::Internal));
}

TEST(Ristretto255, MapsUniformBytesAsPublished) {
    const auto vectors = vectors_named(kLayers, "ristretto-map-");
    ASSERT_EQ(vectors.size(), 11U);
    for (const TestVector& vector : vectors) {
        // Kept in a variable because `fixed` returns a view into it.
        const Bytes input = vector.bytes("input");
        EXPECT_EQ(of(element_from_uniform(fixed<kUniformBytes>(input))), vector.bytes("element"))
            << vector.name;
    }
}

// Runs the protocol in order, each step taking the result of the one before: derive the key, blind
// the input, evaluate with the key, finalize. Comparing after each step shows where a difference
// begins.
TEST(Oprf, ReproducesTheRistretto255Sha512Vectors) {
    const auto vectors = vectors_named(kLayers, "oprf-");
    ASSERT_EQ(vectors.size(), 2U);
    for (const TestVector& vector : vectors) {
        const OpaqueResult<OprfKeyPair> key =
            oprf_derive_key_pair(vector.bytes("seed"), vector.bytes("key_info"));
        ASSERT_TRUE(key) << vector.name;
        EXPECT_EQ(of(key->secret), vector.bytes("skSm")) << vector.name;

        const Bytes input = vector.bytes("input");
        const Bytes blind_bytes = vector.bytes("blind");
        const Scalar blind(fixed<kScalarBytes>(blind_bytes));
        const OpaqueResult<Element> blinded = oprf_blind(input, blind);
        ASSERT_TRUE(blinded) << vector.name;
        EXPECT_EQ(of(*blinded), vector.bytes("blinded_element")) << vector.name;
        const OpaqueResult<Element> evaluated = oprf_blind_evaluate(key->secret, *blinded);
        ASSERT_TRUE(evaluated) << vector.name;
        EXPECT_EQ(of(*evaluated), vector.bytes("evaluation_element")) << vector.name;
        // Finalizing must get the same input and blind as `oprf_blind`: it removes the blind by
        // inverting it and hashes the input into the output.
        const auto output = oprf_finalize(input, blind, *evaluated);
        ASSERT_TRUE(output) << vector.name;
        EXPECT_EQ(of(*output), vector.bytes("output")) << vector.name;
    }
}

// Unblinding needs the inverse of the blind, and zero has none, which is why `scalar_invert` must
// refuse it. The 64 draws catch a generator that yields zero scalars; they do not prove that zero
// is impossible.
TEST(Oprf, RandomBlindsAreNeverZero) {
    for (int i = 0; i < 64; ++i) EXPECT_FALSE(scalar_is_zero(random_nonzero_scalar()));
    EXPECT_EQ(scalar_invert(Scalar()), std::unexpected(OpaqueError::Internal));
}

TEST(OpaqueKsf, Argon2idEqualsLibsodiumsWithTheSameParameters) {
    // Either 0 or 1 is a success; 1 means that libsodium was initialised earlier in the same
    // process.
    ASSERT_GE(sodium_init(), 0);
    for (const std::uint8_t fill : {std::uint8_t{0}, std::uint8_t{0x5a}}) {
        std::array<std::uint8_t, kStretchBytes> input;
        input.fill(fill);
        // One differing byte makes the input non-uniform, so its byte order matters to the result.
        input[7] = 0x13;
        const auto ours = argon2id_ksf(input);
        ASSERT_TRUE(ours);
        std::array<std::uint8_t, kStretchBytes> theirs{};
        const std::array<std::uint8_t, crypto_pwhash_SALTBYTES> salt{};
        // The two numbers are the passes and the memory. The limit is in bytes, so 19456 KiB is
        // multiplied by 1024.
        ASSERT_EQ(crypto_pwhash(theirs.data(), theirs.size(),
                                reinterpret_cast<const char*>(input.data()), input.size(),
                                salt.data(), 2, std::size_t{19456} * 1024,
                                crypto_pwhash_ALG_ARGON2ID13),
                  0);
        EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), ours->data())) << int{fill};
    }
}

}  // namespace
}  // namespace velmora::cp_client
