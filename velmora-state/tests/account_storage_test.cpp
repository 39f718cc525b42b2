/*
 * Tests how the account record and its backup copy are loaded, saved and replicated over stores
 * that can be made to fail. The main object is read first, and a missing one is restored from the
 * copy, which raises a flag that reads true once. Damage or an unreachable store must come back as
 * an error, without a restore. Saving writes the record before the copy, and only a failed record
 * fails the save. Many checks count puts or stored versions to prove that nothing extra was
 * written.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <velmora/crypto/container.hpp>
#include <velmora/state/account_storage.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/local_store.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "file_text.hpp"

namespace velmora::state::account_storage_test {
namespace {

using storage::BlobStoreOperation;
using storage::StorageError;
using storage::testing::run_task;

// The seed runs through salt, nonce and ciphertext, so records of two seeds differ and a test can
// tell which one it got back.
AccountRecord record_of(std::uint8_t seed) {
    AccountRecord record;
    record.salt.fill(seed);
    record.kdf = {.m_cost = 8, .t_cost = 1, .p_cost = 1};
    record.wrapped_uk.nonce.fill(seed);
    record.wrapped_uk.ciphertext.assign(48, seed);
    return record;
}

std::vector<std::uint8_t> bytes_of(std::uint8_t seed) {
    return encode_account_record(3, record_of(seed));
}

// Account lines go to a log of the test's own, with the verbose switch on.
class AccountStorageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.set("VELMORA_DIAG_FILE", (folder_.path() / "diag.log").string());
        env_.set("VELMORA_DBG_LOG", "1");
        // Reading the flag clears it, so one left set by an earlier test in the same process
        // cannot leak into this one.
        static_cast<void>(take_account_restored_from_backup());
    }

    // Counts as a put on the store, so the call counts below include it. A failed ASSERT leaves
    // only this helper, not the test that called it.
    void put(std::string_view key, const std::vector<std::uint8_t>& bytes) {
        ASSERT_TRUE(run_task(memory_->put(key, bytes)));
    }
    // The latest version under the key, or no bytes if it was never written.
    std::vector<std::uint8_t> stored(std::string_view key) const {
        const auto versions = memory_->versions(key);
        return versions.empty() ? std::vector<std::uint8_t>{} : versions.back().bytes;
    }
    std::string log() const { return testing::file_text(folder_.path() / "diag.log"); }

    storage::testing::ScopedEnv env_;
    storage::testing::TempFolder folder_;
    std::shared_ptr<storage::MemoryStore> memory_ = std::make_shared<storage::MemoryStore>();
};

TEST_F(AccountStorageTest, MissingRecordIsRestoredFromItsCopyOnce) {
    put(kAccountBackupObject, bytes_of(1));

    EXPECT_EQ(run_task(load_account_record(memory_)), record_of(1));
    EXPECT_EQ(stored(kAccountObject), bytes_of(1));
    EXPECT_TRUE(take_account_restored_from_backup());
    EXPECT_FALSE(take_account_restored_from_backup());
    // 143 bytes is the plain record: a 6-byte header and a 137-byte body.
    EXPECT_NE(log().find("] account: restore-from-backup 143 byte\n"), std::string::npos) << log();

    // The main object exists by now, so this load needs no restore and the flag stays down.
    EXPECT_EQ(run_task(load_account_record(memory_)), record_of(1));
    EXPECT_FALSE(take_account_restored_from_backup());
    EXPECT_EQ(memory_->calls(BlobStoreOperation::Put), 2u);  // the copy, and its one restore
}

TEST_F(AccountStorageTest, FailedRestorePutStillReturnsTheCopy) {
    put(kAccountBackupObject, bytes_of(1));
    // Set after the copy is in place, since it would refuse that put as well.
    memory_->fail(BlobStoreOperation::Put, StorageError::backend("disco pieno"));

    // The copy is returned and the flag raised even though the main object could not be written.
    EXPECT_EQ(run_task(read_account_bytes(memory_)), bytes_of(1));
    EXPECT_TRUE(take_account_restored_from_backup());
    EXPECT_NE(log().find("] account: restore-put-failed backend: disco pieno\n"), std::string::npos)
        << log();
}

// A damaged record is reported, never silently replaced by an older copy.
TEST_F(AccountStorageTest, DamagedRecordIsNotReplacedByItsCopy) {
    // The first letter is X where a record has V, so the header is not recognised.
    const std::vector<std::uint8_t> damaged = {'X', 'L', 'M', 'R', 3, 0, 1, 2};
    put(kAccountObject, damaged);
    put(kAccountBackupObject, bytes_of(1));

    const auto loaded = run_task(load_account_record(memory_));

    EXPECT_EQ(loaded, std::unexpected(CoreError::from_header(crypto::HeaderError::unrecognised())));
    EXPECT_EQ(stored(kAccountObject), damaged);
    EXPECT_FALSE(take_account_restored_from_backup());
}

TEST_F(AccountStorageTest, ReadFailuresKeepTheirKind) {
    auto newer = bytes_of(1);
    // Byte 4 holds the container version; 4 in place of 3 stands for a newer one.
    newer[4] = 4;
    auto cut = bytes_of(1);
    // Leaves 94 of the 137 body bytes, which ends inside the wrapped key with the header still
    // whole.
    cut.resize(100);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        CoreError::Kind kind;
    };
    const std::vector<Case> cases = {
        {"newer container", newer, CoreError::Kind::Format},
        {"cut body", cut, CoreError::Kind::Serialization},
    };
    for (const Case& c : cases) {
        // Each case becomes the latest version under the same key, and no copy is stored that
        // could stand in for it.
        put(kAccountObject, c.bytes);
        const auto loaded = run_task(load_account_record(memory_));
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error().kind(), c.kind) << c.name;
    }
}

TEST_F(AccountStorageTest, FindTellsNoAccountFromAnUnreachableStore) {
    EXPECT_EQ(run_task(find_account_record(memory_)), false);
    EXPECT_EQ(run_task(load_account_record(memory_)),
              std::unexpected(CoreError(CoreError::Kind::NoAccount)));

    // A copy exists, so answering false here would report no account when the store just cannot be
    // read.
    put(kAccountBackupObject, bytes_of(1));
    memory_->fail(BlobStoreOperation::Get, StorageError::offline());
    EXPECT_EQ(run_task(find_account_record(memory_)),
              std::unexpected(CoreError::from_storage(StorageError::offline())));
    // The one put is the test's own: the failed read led to no restore.
    EXPECT_EQ(memory_->calls(BlobStoreOperation::Put), 1u);

    memory_->heal(BlobStoreOperation::Get);
    // True although only the copy was stored: an account counts as found through its copy.
    EXPECT_EQ(run_task(find_account_record(memory_)), true);
}

TEST_F(AccountStorageTest, SaveWritesTheRecordThenItsCopy) {
    ASSERT_TRUE(run_task(save_account_record(memory_, record_of(1))));

    EXPECT_EQ(stored(kAccountObject), bytes_of(1));
    EXPECT_EQ(stored(kAccountBackupObject), bytes_of(1));
    EXPECT_NE(log().find("] account: written 143 byte (+backup)\n"), std::string::npos) << log();
}

TEST_F(AccountStorageTest, FailedCopyStillSavesAndFailedRecordWritesNothing) {
    auto faulty =
        std::make_shared<storage::FaultyBackend>(std::make_shared<storage::MemoryBackend>("local"));
    auto store = std::make_shared<storage::LocalStore>(faulty);
    // Lets one put pass and fails the next. As the record goes first, it is stored and the copy is
    // not.
    faulty->add_fault(storage::BackendOperation::Put,
                      storage::Fault::fail(StorageError::backend("copia rifiutata")).after(1));

    ASSERT_TRUE(run_task(save_account_record(store, record_of(1))));
    EXPECT_EQ(run_task(store->get(kAccountObject)), bytes_of(1));
    EXPECT_EQ(run_task(store->get(kAccountBackupObject)),
              std::unexpected(StorageError::not_found()));
    EXPECT_NE(log().find("] account: backup-failed backend: copia rifiutata\n"), std::string::npos)
        << log();

    memory_->fail(BlobStoreOperation::Put, StorageError::offline());
    // The single put counted below is the refused record itself, so no copy was attempted after
    // it.
    EXPECT_EQ(run_task(save_account_record(memory_, record_of(2))),
              std::unexpected(CoreError::from_storage(StorageError::offline())));
    EXPECT_EQ(memory_->calls(BlobStoreOperation::Put), 1u);
}

TEST_F(AccountStorageTest, ReplicationKeepsATargetRecordUnlessOverwriting) {
    auto source = std::make_shared<storage::MemoryStore>();
    ASSERT_TRUE(run_task(source->put(kAccountObject, bytes_of(1))));

    put(kAccountObject, bytes_of(2));
    ASSERT_TRUE(run_task(replicate_account_record(memory_, source, false)));
    // Still the one version put above, and no copy appears: without overwriting, a target that has
    // a record is left as it was.
    EXPECT_EQ(memory_->versions(kAccountObject).size(), 1u);
    EXPECT_EQ(stored(kAccountBackupObject), std::vector<std::uint8_t>{});

    // The source holds no copy, so the one found at the target was made from the record.
    ASSERT_TRUE(run_task(replicate_account_record(memory_, source, true)));
    EXPECT_EQ(stored(kAccountObject), bytes_of(1));
    EXPECT_EQ(stored(kAccountBackupObject), bytes_of(1));

    // An empty target is filled even without overwriting, copy included.
    auto empty_target = std::make_shared<storage::MemoryStore>();
    ASSERT_TRUE(run_task(replicate_account_record(empty_target, source, false)));
    EXPECT_EQ(run_task(empty_target->get(kAccountBackupObject)), bytes_of(1));

    auto no_source = std::make_shared<storage::MemoryStore>();
    // With no record at the source, replication fails with `NoAccount` instead of succeeding with
    // nothing to do.
    EXPECT_EQ(run_task(replicate_account_record(std::make_shared<storage::MemoryStore>(), no_source,
                                                false)),
              std::unexpected(CoreError(CoreError::Kind::NoAccount)));
}

}  // namespace
}  // namespace velmora::state::account_storage_test
