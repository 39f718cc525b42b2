#include <gtest/gtest.h>

#include <string>
#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/container.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/labels.hpp>

#include "hex.hpp"

namespace velmora::crypto::container_test {
namespace {

using test_support::counting_key;
using test_support::from_hex;
using test_support::text_bytes;
using test_support::to_hex;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    const ByteView view = text_bytes(text);
    return {view.begin(), view.end()};
}

TEST(ContainerHeaderTest, RefusesEveryBadHeaderWithItsError) {
    const struct {
        std::string stored;
        HeaderError error;
    } cases[] = {
        {"", HeaderError::unrecognised()},
        {"V", HeaderError::unrecognised()},
        {"VLM", HeaderError::unrecognised()},
        {"VLMX", HeaderError::unrecognised()},
        {std::string("vlmr\x03\x00", 6) + "body", HeaderError::unrecognised()},
        {"XVLMR\x03", HeaderError::unrecognised()},
        {"VLMR", HeaderError::truncated()},
        {"VLMR\x03", HeaderError::truncated()},
        {std::string("VLMR\x00\x00", 6), HeaderError::unsupported(0)},
        {std::string("VLMR\x04\x00", 6), HeaderError::newer(4)},
        {std::string("VLMR\x00\x01", 6), HeaderError::newer(256)},
        {"VLMR\xff\xff", HeaderError::newer(65535)},
    };
    for (const auto& [stored, error] : cases) {
        const auto parsed = parse_sealed_header(text_bytes(stored));
        ASSERT_FALSE(parsed.has_value()) << to_hex(text_bytes(stored));
        EXPECT_EQ(parsed.error(), error) << to_hex(text_bytes(stored));
    }
}

TEST(ContainerHeaderTest, AcceptsVersionsOneToThreeAndHandsBackTheBody) {
    for (const std::uint16_t version : {1, 2, 3}) {
        const auto header = sealed_header_word(version);
        std::vector<std::uint8_t> stored(header.begin(), header.end());
        const auto parsed_empty = parse_sealed_header(stored);
        ASSERT_TRUE(parsed_empty.has_value()) << version;
        EXPECT_EQ(parsed_empty->version, version);
        EXPECT_TRUE(parsed_empty->body.empty());

        stored.insert(stored.end(), {0xaa, 0xbb});
        const auto parsed = parse_sealed_header(stored);
        ASSERT_TRUE(parsed.has_value()) << version;
        EXPECT_EQ(to_hex(parsed->body), "aabb");
        EXPECT_EQ(parsed->body.data(), stored.data() + 6);
    }
}

TEST(ContainerHeaderTest, HeaderWordIsTheMagicAndTheLittleEndianVersion) {
    EXPECT_EQ(to_hex(sealed_header_word(3)), "564c4d520300");
    EXPECT_EQ(to_hex(sealed_header_word(0x1234)), "564c4d523412");
}

TEST(ContainerAadTest, IsTheLabelTheMagicAndTheVersion) {
    EXPECT_EQ(build_sealed_aad(labels::kDiskCatalog, 2),
              bytes_of(std::string("velmora-disk-catalog-v1VLMR\x02\x00", 29)));
    const struct {
        std::string_view label;
        std::size_t size;
    } cases[] = {
        {labels::kDiskCatalog, 29},
        {labels::kDiskSizes, 27},
        {labels::kDiskState, 27},
        {labels::kDeviceSecret, 36},
    };
    for (const auto& [label, size] : cases) {
        EXPECT_EQ(build_sealed_aad(label, 3).size(), size) << label;
    }
}

class SealedBlobEncodingTest : public ::testing::Test {
  protected:
    const SymKey key_ = counting_key();
    const std::vector<std::uint8_t> plaintext_ = bytes_of("ten bytes!");
    const SealedBlob blob_ = aead_seal_committed(
        key_, content_nonce(plaintext_), build_sealed_aad(labels::kDiskSizes, 3), plaintext_);
    const std::vector<std::uint8_t> encoded_ = serialize_sealed_blob(blob_);
};

TEST_F(SealedBlobEncodingTest, LaysOutTheFieldsInOrder) {
    ASSERT_EQ(encoded_.size(), 56u + 26u);
    const ByteView bytes = encoded_;
    EXPECT_EQ(to_hex(bytes.subspan(0, 4)), "00000000");
    EXPECT_EQ(to_hex(bytes.subspan(4, 12)), to_hex(blob_.nonce));
    EXPECT_EQ(to_hex(bytes.subspan(16, 32)), to_hex(blob_.commitment));
    EXPECT_EQ(to_hex(bytes.subspan(48, 8)), "1a00000000000000");
    EXPECT_EQ(to_hex(bytes.subspan(56)), to_hex(blob_.ciphertext));
}

TEST_F(SealedBlobEncodingTest, FramedRecordIsTheHeaderThenTheBlob) {
    const std::vector<std::uint8_t> framed = encode_sealed_blob(3, blob_);
    ASSERT_EQ(framed.size(), 88u);
    EXPECT_EQ(to_hex(ByteView(framed).first(6)), "564c4d520300");
    EXPECT_EQ(to_hex(ByteView(framed).subspan(6)), to_hex(encoded_));

    const auto parsed = parse_sealed_header(framed);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(visit_sealed_blob(parsed->body), blob_);
}

TEST_F(SealedBlobEncodingTest, IgnoresBytesAfterTheCiphertext) {
    std::vector<std::uint8_t> longer = encoded_;
    longer.insert(longer.end(), {1, 2, 3});
    EXPECT_EQ(visit_sealed_blob(longer), blob_);
}

TEST_F(SealedBlobEncodingTest, RefusesAnAlgorithmOtherThanZero) {
    std::vector<std::uint8_t> altered = encoded_;
    altered[0] = 1;
    const auto visited = visit_sealed_blob(altered);
    ASSERT_FALSE(visited.has_value());
    EXPECT_EQ(visited.error(), EncodingError::invalid_variant(1, 1));
    EXPECT_TRUE(visited.error().message().ends_with("expected variant index 0 <= i < 1"))
        << visited.error().message();
}

TEST_F(SealedBlobEncodingTest, CutShortBlobIsRefusedWhereverItEnds) {
    // Fixed-width fields end in an unexpected end; a ciphertext shorter than its count fails
    // on the count, before anything is allocated.
    const struct {
        std::size_t kept;
        EncodingError error;
    } cases[] = {
        {0, EncodingError::unexpected_end()},   {3, EncodingError::unexpected_end()},
        {15, EncodingError::unexpected_end()},  {47, EncodingError::unexpected_end()},
        {55, EncodingError::unexpected_end()},  {56, EncodingError::length_past_end()},
        {81, EncodingError::length_past_end()},
    };
    for (const auto& [kept, error] : cases) {
        const auto visited = visit_sealed_blob(ByteView(encoded_).first(kept));
        ASSERT_FALSE(visited.has_value()) << kept;
        EXPECT_EQ(visited.error(), error) << kept;
    }
}

TEST_F(SealedBlobEncodingTest, HugeCiphertextCountIsRefusedWithoutAllocating) {
    std::vector<std::uint8_t> altered = encoded_;
    std::fill(altered.begin() + 48, altered.begin() + 56, 0xff);
    EXPECT_EQ(visit_sealed_blob(altered).error(), EncodingError::length_past_end());
}

TEST_F(SealedBlobEncodingTest, OptionalBlobTakesTagZeroOrOne) {
    const auto absent = read_optional_sealed_blob(from_hex("00"));
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());

    std::vector<std::uint8_t> present{1};
    present.insert(present.end(), encoded_.begin(), encoded_.end());
    const auto read = read_optional_sealed_blob(present);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, std::optional(blob_));

    present[0] = 2;
    EXPECT_EQ(read_optional_sealed_blob(present).error(), EncodingError::invalid_tag(2));
    EXPECT_EQ(read_optional_sealed_blob({}).error(), EncodingError::unexpected_end());
}

TEST_F(SealedBlobEncodingTest, VersionChangesTheCiphertextOfTheSamePlaintext) {
    const auto seal_as = [&](std::uint16_t version) {
        return encode_sealed_blob(
            version,
            aead_seal_committed(key_, content_nonce(plaintext_),
                                build_sealed_aad(labels::kDiskCatalog, version), plaintext_));
    };
    EXPECT_EQ(seal_as(3), seal_as(3));
    const SealedBlob as_two = *visit_sealed_blob(ByteView(seal_as(2)).subspan(6));
    const SealedBlob as_three = *visit_sealed_blob(ByteView(seal_as(3)).subspan(6));
    EXPECT_EQ(as_two.nonce, as_three.nonce);
    EXPECT_NE(as_two.ciphertext, as_three.ciphertext);
}

}  // namespace
}  // namespace velmora::crypto::container_test
