/*
 * Takes an account in an in-memory store through creation, unlocking, password changes and
 * recovery. The user key made at creation stays the same throughout; password and recovery key are
 * only ways to reach it, so the tests compare what an unlock yields with the key kept from the
 * start. A recovery key is made in two steps: staging stores a record in which the new key is
 * pending, and saving the settled or withdrawn form of that record decides which key goes on
 * working. The account calls are tasks, which run_task runs to their result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <velmora/crypto/random.hpp>
#include <velmora/state/account_storage.hpp>
#include <velmora/state/local_account.hpp>
#include <velmora/state/recovery_key.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::state::local_account_test {
namespace {

using storage::testing::run_task;

// The smallest costs Argon2id takes; the default costs have a test of their own.
constexpr crypto::KdfParams kCheap{.m_cost = 8, .t_cost = 1, .p_cost = 1};

// The one error expected for a wrong password, a damaged wrap and a recovery text that does not
// open the record.
const CoreError kAuthFailed(CoreError::Kind::AuthFailed);

// Compares the key bytes through their views; keys of different length count as different.
bool same_key(const crypto::LockedKey& a, const crypto::LockedKey& b) {
    return std::ranges::equal(a.view(), b.view());
}

class LocalAccountTest : public ::testing::Test {
  protected:
    // A failed assertion here makes GoogleTest skip the test body, so tests may use user_key_
    // without checking that it is set.
    void SetUp() override {
        auto created = run_task(create_account(store_, "password uno", kCheap));
        ASSERT_TRUE(created);
        user_key_.emplace(std::move(*created));
    }

    std::expected<crypto::LockedKey, CoreError> unlock(std::string_view password) {
        return run_task(unlock_account(store_, password));
    }
    // The assertion leaves only this helper, before the failed result could be dereferenced; the
    // calling test goes on.
    void expect_unlocks(std::string_view password) {
        const auto unlocked = unlock(password);
        ASSERT_TRUE(unlocked) << password << ": " << unlocked.error().message();
        EXPECT_TRUE(same_key(*unlocked, *user_key_)) << password;
    }
    // Stages a key and settles it at once, so the returned text is the recovery key in force and
    // an earlier one stops working. On failure it returns an empty text, after having marked the
    // test as failed.
    std::string make_recovery(std::string_view password) {
        auto staged = run_task(stage_recovery_key(store_, password));
        EXPECT_TRUE(staged);
        if (!staged) return "";
        EXPECT_TRUE(run_task(save_account_record(store_, settled_recovery(staged->record))));
        return staged->text;
    }
    // The password given here is the new one to set; the recovery text alone proves the right to
    // do so.
    std::expected<void, CoreError> recover(std::string_view text, std::string_view password) {
        return run_task(recover_account(store_, text, password, kCheap));
    }
    // Reads the newest stored bytes without decoding them, which lets tests check record sizes and
    // compare the backup byte for byte. An object never written reads as empty.
    std::vector<std::uint8_t> stored(std::string_view key) const {
        const auto versions = memory_->versions(key);
        return versions.empty() ? std::vector<std::uint8_t>{} : versions.back().bytes;
    }
    AccountRecord record() { return run_task(load_account_record(store_)).value(); }

    // Both pointers share one store: this one gives access to the stored versions, the other is
    // what the account functions take. It must be declared first because store_ is initialised
    // from it.
    std::shared_ptr<storage::MemoryStore> memory_ = std::make_shared<storage::MemoryStore>();
    std::shared_ptr<storage::BlobStore> store_ = memory_;
    std::optional<crypto::LockedKey> user_key_;
};

TEST_F(LocalAccountTest, CreatedAccountUnlocksWithItsPasswordOnly) {
    EXPECT_EQ(stored(kAccountObject).size(), kAccountRecordSize);
    // Main record and backup must hold the same bytes after every save that is checked here.
    EXPECT_EQ(stored(kAccountBackupObject), stored(kAccountObject));
    EXPECT_EQ(record().kdf, kCheap);
    expect_unlocks("password uno");

    EXPECT_EQ(run_task(create_account(store_, "altra", kCheap)),
              std::unexpected(CoreError(CoreError::Kind::AccountExists)));
    // The refused second creation must not have replaced the first account.
    expect_unlocks("password uno");
}

// A wrong password and a damaged wrap are not told apart.
TEST_F(LocalAccountTest, WrongPasswordAndDamagedWrapGiveTheSameError) {
    EXPECT_EQ(unlock("password due"), std::unexpected(kAuthFailed));
    EXPECT_EQ(unlock(""), std::unexpected(kAuthFailed));

    AccountRecord damaged = record();
    // One flipped bit in the wrapped key is enough to make the right password fail.
    damaged.wrapped_uk.ciphertext[5] ^= 0x01;
    ASSERT_TRUE(run_task(save_account_record(store_, damaged)));
    EXPECT_EQ(unlock("password uno"), std::unexpected(kAuthFailed));
}

TEST_F(LocalAccountTest, StoredCostsArgon2RefusesAreACryptoError) {
    AccountRecord refused = record();
    // Argon2 needs a memory cost of at least 8 per lane, so 4 makes the derivation itself fail.
    // That must show as an error of its own and not as a wrong password.
    refused.kdf = {.m_cost = 4, .t_cost = 1, .p_cost = 1};
    ASSERT_TRUE(run_task(save_account_record(store_, refused)));

    const auto unlocked = unlock("password uno");
    ASSERT_FALSE(unlocked);
    EXPECT_EQ(unlocked.error().message(), "crypto: derivazione chiave (KDF) fallita");
}

TEST_F(LocalAccountTest, PasswordChangeKeepsTheUserKeyAndTheRecoveryKey) {
    const std::string recovery = make_recovery("password uno");
    // The record with a recovery wrap has a size of its own, different from the plain one checked
    // at creation.
    EXPECT_EQ(stored(kAccountObject).size(), kAccountRecordWithRecoverySize);
    const AccountRecord before = record();

    EXPECT_EQ(run_task(change_account_password(store_, "sbagliata", "nuova", kCheap)),
              std::unexpected(kAuthFailed));
    ASSERT_TRUE(run_task(change_account_password(store_, "password uno", "password due", kCheap)));

    const AccountRecord after = record();
    // A password change draws a new salt but carries the recovery wrap over unchanged, which is
    // why the key made earlier still opens the account below.
    EXPECT_NE(after.salt, before.salt);
    EXPECT_EQ(after.recovery, before.recovery);
    EXPECT_EQ(stored(kAccountBackupObject), stored(kAccountObject));
    EXPECT_EQ(unlock("password uno"), std::unexpected(kAuthFailed));
    expect_unlocks("password due");

    ASSERT_TRUE(recover(recovery, "password tre"));
    expect_unlocks("password tre");
    EXPECT_EQ(unlock("password due"), std::unexpected(kAuthFailed));
}

TEST_F(LocalAccountTest, RecoveryReadsTheKeyTextAsTheUserTypesIt) {
    const std::string recovery = make_recovery("password uno");
    ASSERT_EQ(recovery.size(), kRecoveryKeyTextSize);
    std::string retyped = recovery;
    std::erase(retyped, '-');
    // Turns the digits a to f into capitals, for example 'b' into 'B', and leaves other characters
    // alone. Together with the missing dashes and the blanks added below, this is the loosest
    // spelling tested.
    std::ranges::transform(retyped, retyped.begin(), [](char c) {
        return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
    });

    ASSERT_TRUE(recover(" " + retyped + "\n", "password due"));
    expect_unlocks("password due");
    // Recovering leaves the recovery key valid.
    ASSERT_TRUE(recover(recovery, "password tre"));
    expect_unlocks("password tre");
}

TEST_F(LocalAccountTest, NewRecoveryKeyRetiresTheOldOne) {
    EXPECT_EQ(recover(format_recovery_key(crypto::SymKey{}), "password due"),
              std::unexpected(kAuthFailed));  // no recovery wrap yet

    const std::string first = make_recovery("password uno");
    const std::string second = make_recovery("password uno");

    EXPECT_EQ(recover(first, "password due"), std::unexpected(kAuthFailed));
    // Text that is no key at all gets the same answer as a wrong key.
    EXPECT_EQ(recover("non una chiave", "password due"), std::unexpected(kAuthFailed));
    const auto refused = run_task(stage_recovery_key(store_, "sbagliata"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kAuthFailed);
    // None of the refused calls may have touched the password.
    expect_unlocks("password uno");
    ASSERT_TRUE(recover(second, "password due"));
    expect_unlocks("password due");
}

// A staged key opens the record beside the one in force, through password changes and
// recoveries; settling retires the old key, withdrawing the new one.
TEST_F(LocalAccountTest, AStagedKeyOpensBesideTheOneInForceUntilSettled) {
    const std::string old_key = make_recovery("password uno");
    auto staged = run_task(stage_recovery_key(store_, "password uno"));
    ASSERT_TRUE(staged);
    // Staging has already saved the record it returns, so the pending key works before anything is
    // settled.
    EXPECT_EQ(record(), staged->record);
    ASSERT_TRUE(run_task(change_account_password(store_, "password uno", "password due", kCheap)));
    ASSERT_TRUE(recover(old_key, "password tre"));
    ASSERT_TRUE(recover(staged->text, "password quattro"));
    expect_unlocks("password quattro");
    // Kept as the starting point for both endings below. It has been through one password change
    // and two recoveries, and both recovery wraps must have come through unchanged.
    const AccountRecord carried = record();
    EXPECT_EQ(carried.recovery, staged->record.recovery);
    EXPECT_EQ(carried.pending_recovery, staged->record.pending_recovery);

    ASSERT_TRUE(run_task(save_account_record(store_, withdrawn_recovery(carried))));
    EXPECT_EQ(recover(staged->text, "password cinque"), std::unexpected(kAuthFailed));
    ASSERT_TRUE(recover(old_key, "password cinque"));

    // Starts again from the carried record, not from the stored one, because the withdrawal above
    // has already dropped the pending key there. Saving it also brings back the password of that
    // moment, which the next recovery replaces.
    ASSERT_TRUE(run_task(save_account_record(store_, settled_recovery(carried))));
    EXPECT_EQ(recover(old_key, "password sei"), std::unexpected(kAuthFailed));
    ASSERT_TRUE(recover(staged->text, "password sei"));
    EXPECT_EQ(stored(kAccountObject).size(), kAccountRecordWithRecoverySize);
}

// A making cut short after its key was shown leaves that key pending; the next making keeps it
// opening until it settles on its own key.
TEST_F(LocalAccountTest, AKeyLeftPendingStillOpensWhileTheNextIsStaged) {
    const std::string old_key = make_recovery("password uno");
    const auto left = run_task(stage_recovery_key(store_, "password uno"));
    ASSERT_TRUE(left);
    const auto next = run_task(stage_recovery_key(store_, "password uno"));
    ASSERT_TRUE(next);
    // Three keys open at once: the one in force, the one left pending and the newest. Each
    // recovery sets the same password again, so the order does not matter.
    for (const std::string& key : {old_key, left->text, next->text})
        EXPECT_TRUE(recover(key, "password uno")) << key;

    // Withdrawing takes away the newest key, while the one left pending before it still opens.
    ASSERT_TRUE(run_task(save_account_record(store_, withdrawn_recovery(next->record))));
    EXPECT_TRUE(recover(left->text, "password uno"));
    EXPECT_EQ(recover(next->text, "password uno"), std::unexpected(kAuthFailed));
}

// The one test at the real cost: 256 MiB, 3 passes, each derivation.
TEST(LocalAccountDefaultCost, PasswordChangeMovesStoredCostsToTheDefaults) {
    auto store = std::make_shared<storage::MemoryStore>();
    const auto user_key = crypto::random_locked_key();
    // Builds the record directly from a key the test chose, with the cheap costs, so only the
    // password change below pays the full cost of deriving with the defaults.
    auto cheap = create_account_secrets(user_key.view(), "password uno", std::nullopt, kCheap);
    ASSERT_TRUE(cheap);
    ASSERT_TRUE(run_task(save_account_record(store, *cheap)));

    // No costs are passed, so the new password is stored with the defaults: 262144 KiB is 256 MiB.
    ASSERT_TRUE(run_task(change_account_password(store, "password uno", "password due")));

    const auto changed = run_task(load_account_record(store));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->kdf, (crypto::KdfParams{.m_cost = 262144, .t_cost = 3, .p_cost = 1}));
    const auto unlocked = run_task(unlock_account(store, "password due"));
    ASSERT_TRUE(unlocked);
    EXPECT_TRUE(same_key(*unlocked, user_key));
}

}  // namespace
}  // namespace velmora::state::local_account_test
