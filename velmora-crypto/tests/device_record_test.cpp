#include <gtest/gtest.h>

#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/container.hpp>
#include <velmora/crypto/device_record.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/labels.hpp>

#include "hex.hpp"

namespace velmora::crypto::device_record_test {
namespace {

using test_support::counting_key;
using test_support::text_bytes;
using test_support::to_hex;

class DeviceRecordTest : public ::testing::Test {
  protected:
    const SymKey key_ = counting_key();
    const std::vector<std::uint8_t> secret_ = bytes("segreto-1");
    const std::vector<std::uint8_t> stored_ = seal_with_device_secret(key_, secret_);

    static std::vector<std::uint8_t> bytes(std::string_view text) {
        const ByteView view = text_bytes(text);
        return {view.begin(), view.end()};
    }

    // The error of opening `stored` under the test key; the record must not open.
    DeviceRecordError open_error(ByteView stored, KeyView key) const {
        auto opened = open_device_sealed(key, stored);
        EXPECT_FALSE(opened.has_value());
        return opened ? DeviceRecordError{CryptoError::AeadAuth} : opened.error();
    }
    DeviceRecordError open_error(ByteView stored) const { return open_error(stored, key_); }

    // A version-3 record of the secret sealed with the record key over `aad_label`.
    std::vector<std::uint8_t> sealed_with_aad_label(std::string_view aad_label) const {
        const SymKey record_key = keyed_hash(key_, labels::kDeviceSecret);
        return encode_sealed_blob(3, aead_seal_committed(record_key, content_nonce(secret_),
                                                         build_sealed_aad(aad_label, 3), secret_));
    }
};

TEST_F(DeviceRecordTest, SealsAsAVersionThreeContainerAndOpens) {
    EXPECT_EQ(stored_.size(), 6 + 56 + secret_.size() + 16);
    EXPECT_EQ(to_hex(ByteView(stored_).first(6)), "564c4d520300");
    EXPECT_EQ(stored_, sealed_with_aad_label(labels::kDeviceSecret));
    EXPECT_EQ(seal_with_device_secret(key_, secret_), stored_);

    const auto opened = open_device_sealed(key_, stored_);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, secret_);
}

TEST_F(DeviceRecordTest, EmptySecretRoundTrips) {
    const auto stored = seal_with_device_secret(key_, {});
    EXPECT_EQ(stored.size(), 6u + 56u + 16u);
    const auto opened = open_device_sealed(key_, stored);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->empty());
}

TEST_F(DeviceRecordTest, RelabelledVersionFailsAuthentication) {
    for (const std::uint8_t version : {1, 2}) {
        std::vector<std::uint8_t> relabelled = stored_;
        relabelled[4] = version;
        ASSERT_TRUE(parse_sealed_header(relabelled).has_value());
        EXPECT_EQ(open_error(relabelled), DeviceRecordError{CryptoError::AeadAuth}) << +version;
    }
}

TEST_F(DeviceRecordTest, RecordSealedUnderAnotherLabelFailsAuthentication) {
    EXPECT_EQ(open_error(sealed_with_aad_label(labels::kDiskState)),
              DeviceRecordError{CryptoError::AeadAuth});
}

TEST_F(DeviceRecordTest, RecordUnderAnotherKeyFailsTheCommitment) {
    SymKey other_key = key_;
    other_key[31] ^= 1;
    EXPECT_EQ(open_error(seal_with_device_secret(other_key, secret_)),
              DeviceRecordError{CryptoError::CommitmentMismatch});
    EXPECT_EQ(open_error(stored_, other_key), DeviceRecordError{CryptoError::CommitmentMismatch});
}

TEST_F(DeviceRecordTest, FlippedByteFailsAsItsFieldDecides) {
    const struct {
        std::size_t offset;
        DeviceRecordError error;
    } cases[] = {
        {0, HeaderError::unrecognised()},
        {5, HeaderError::newer(259)},
        {6, EncodingError::invalid_variant(1, 1)},
        {10, CryptoError::CommitmentMismatch},  // nonce: its commitment no longer matches
        {21, CryptoError::CommitmentMismatch},  // commitment
        {54, CryptoError::AeadAuth},            // count one short: the tag is read a byte early
        {61, EncodingError::length_past_end()},
        {62, CryptoError::AeadAuth},
        {stored_.size() - 1, CryptoError::AeadAuth},  // tag
    };
    for (const auto& [offset, error] : cases) {
        std::vector<std::uint8_t> damaged = stored_;
        damaged[offset] ^= 0x01;
        EXPECT_EQ(open_error(damaged), error) << "byte " << offset;
    }
}

TEST_F(DeviceRecordTest, CutShortRecordIsRefusedBeforeOpening) {
    const struct {
        std::size_t kept;
        DeviceRecordError error;
    } cases[] = {
        {0, HeaderError::unrecognised()},
        {4, HeaderError::truncated()},
        {5, HeaderError::truncated()},
        {6, EncodingError::unexpected_end()},
        {40, EncodingError::unexpected_end()},
        {stored_.size() - 1, EncodingError::length_past_end()},
    };
    for (const auto& [kept, error] : cases) {
        EXPECT_EQ(open_error(ByteView(stored_).first(kept)), error) << kept;
    }
}

}  // namespace
}  // namespace velmora::crypto::device_record_test
