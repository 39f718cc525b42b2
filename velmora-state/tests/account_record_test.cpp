/*
 * Pins the stored form of the account record byte by byte, then checks reading: round trips, wraps
 * pending after the record, and refusal of damaged bodies. Encoding yields a container header
 * followed by the body, while the reader takes the body alone, so the tests cut the header off
 * first. Records are built from seeds, so that wraps made from different seeds can be told apart.
 */
#include <gtest/gtest.h>

#include <velmora/crypto/container.hpp>
#include <velmora/state/account_record.hpp>

namespace velmora::state::account_record_test {
namespace {

// Each field gets its own fill, seed, seed + 1 and seed + 2, so fields stored in the wrong order
// would show.
crypto::SealedBlob wrap_of(std::uint8_t seed) {
    crypto::SealedBlob blob;
    blob.nonce.fill(seed);
    blob.commitment.fill(seed + 1);
    blob.ciphertext.assign(48, seed + 2);
    return blob;
}

AccountRecord sample_record() {
    AccountRecord record;
    record.salt.fill(0x5A);
    // The four bytes of `m_cost` differ, so a wrong byte order cannot pass; stored, they read 04
    // 03 02 01.
    record.kdf = {.m_cost = 0x01020304, .t_cost = 3, .p_cost = 1};
    record.wrapped_uk = wrap_of(0x10);
    return record;
}

// Written out by hand so the expected layout does not lean on the codec under test.
std::vector<std::uint8_t> le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// The range must lie within `bytes`; nothing here checks it.
std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& bytes, std::size_t offset,
                                std::size_t size) {
    return {bytes.begin() + offset, bytes.begin() + offset + size};
}

TEST(AccountRecord, StoredLayoutWithoutAndWithRecovery) {
    AccountRecord record = sample_record();
    const auto plain = encode_account_record(3, record);
    ASSERT_EQ(plain.size(), kAccountRecordSize);
    EXPECT_EQ(slice(plain, 0, 6), (std::vector<std::uint8_t>{'V', 'L', 'M', 'R', 3, 0}));
    // Offsets from here add up: mode 4, salt 16 and three costs of 4 make 32, and the 104-byte
    // wrap ends at 136, where the recovery tag sits.
    const std::size_t body = crypto::kContainerHeaderSize;
    EXPECT_EQ(slice(plain, body, 4), le32(0));
    EXPECT_EQ(slice(plain, body + 4, 16), std::vector<std::uint8_t>(16, 0x5A));
    EXPECT_EQ(slice(plain, body + 20, 4), le32(0x01020304));
    EXPECT_EQ(slice(plain, body + 24, 4), le32(3));
    EXPECT_EQ(slice(plain, body + 28, 4), le32(1));
    EXPECT_EQ(slice(plain, body + 32, 104), crypto::serialize_sealed_blob(record.wrapped_uk));
    EXPECT_EQ(plain[body + 136], 0);

    record.recovery = wrap_of(0x20);
    const auto with_recovery = encode_account_record(3, record);
    ASSERT_EQ(with_recovery.size(), kAccountRecordWithRecoverySize);
    EXPECT_EQ(with_recovery[body + 136], 1);
    // The recovery wrap starts right after its tag, 136 + 1.
    EXPECT_EQ(slice(with_recovery, body + 137, 104),
              crypto::serialize_sealed_blob(*record.recovery));
}

TEST(AccountRecord, ReadsBackWhatItWrites) {
    AccountRecord record = sample_record();
    for (const bool with_recovery : {false, true}) {
        if (with_recovery) record.recovery = wrap_of(0x20);
        const auto stored = encode_account_record(3, record);
        const auto body = std::span(stored).subspan(crypto::kContainerHeaderSize);
        EXPECT_EQ(visit_account_record(body), record) << with_recovery;
    }
}

// Pending wraps follow the record, so the record before them reads as it always did; other
// bytes after the record are not taken for them.
TEST(AccountRecord, PendingWrapsFollowTheRecord) {
    AccountRecord record = sample_record();
    record.recovery = wrap_of(0x20);
    const auto settled = encode_account_record(3, record);
    record.pending_recovery = {wrap_of(0x30), wrap_of(0x40)};
    const auto staged = encode_account_record(3, record);
    // Each pending wrap takes 105 bytes, one more than the 104 of a serialized wrap.
    ASSERT_EQ(staged.size(), kAccountRecordWithRecoverySize + 2 * 105);
    EXPECT_EQ(slice(staged, 0, settled.size()), settled);
    const auto body = std::span(staged).subspan(crypto::kContainerHeaderSize);
    EXPECT_EQ(visit_account_record(body), record);

    // Pending wraps must also be found when the recovery tag is 0 and they begin 104 bytes
    // earlier.
    AccountRecord without_recovery = sample_record();
    without_recovery.pending_recovery = {wrap_of(0x30)};
    const auto first = encode_account_record(3, without_recovery);
    EXPECT_EQ(visit_account_record(std::span(first).subspan(crypto::kContainerHeaderSize)),
              without_recovery);

    // `body` still views the staged bytes; only the expected record loses its pending wraps. In
    // both cases below the first wrap is whole, yet the reader is expected to drop the pair rather
    // than keep that one.
    record.pending_recovery.clear();
    auto trailing = std::vector<std::uint8_t>(body.begin(), body.end());
    trailing.pop_back();
    EXPECT_EQ(visit_account_record(trailing), record) << "a cut wrap is not one";
    trailing = std::vector<std::uint8_t>(body.begin(), body.end());
    trailing.push_back(0);
    EXPECT_EQ(visit_account_record(trailing), record) << "nor one with more after it";
}

TEST(AccountRecord, RefusesAnotherModeAndACutRecord) {
    auto stored = encode_account_record(3, sample_record());
    auto body =
        std::vector<std::uint8_t>(stored.begin() + crypto::kContainerHeaderSize, stored.end());

    auto other_mode = body;
    // The low byte of the leading field, which the layout test shows as 0.
    other_mode[0] = 1;
    EXPECT_EQ(visit_account_record(other_mode),
              std::unexpected(EncodingError::invalid_variant(1, 1)));

    // The body shrinks from 137 bytes to 136: each field before the tag is whole, so the reader
    // simply runs out.
    body.resize(body.size() - 1);  // the recovery tag
    EXPECT_EQ(visit_account_record(body), std::unexpected(EncodingError::unexpected_end()));
    // At 135 bytes the wrap has 103 of its 104, which is reported as a length past the end.
    body.resize(body.size() - 1);  // into the wrapped user key
    EXPECT_EQ(visit_account_record(body), std::unexpected(EncodingError::length_past_end()));
}

}  // namespace
}  // namespace velmora::state::account_record_test
