/*
 * Checks how reconcile_account_record brings a computer's local account and the service's account
 * record together, using in-memory stores. Computer sets up a local account with a chosen kind of
 * catalog, give_cloud fills the service's side, and reconcile runs the code under test while
 * keeping its two output values as members. The tests compare keys, record bytes and call counts
 * from before and after. Two store wrappers make a chosen read fail or run a step in the middle,
 * which reaches the moments between the reads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <velmora/app/account_reconcile.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/state/account_storage.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_sizes.hpp>
#include <velmora/state/local_account.hpp>
#include <velmora/state/secure_reclaims.hpp>
#include <velmora/state/unfinished_disks.hpp>
#include <velmora/storage/forwarding_store.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::app::account_reconcile_test {
namespace {

using storage::BlobStoreOperation;
using storage::MemoryStore;
using storage::testing::run_task;

// Small costs keep the tests quick, as each Computer derives at least one key from a password.
constexpr crypto::KdfParams kCheap{.m_cost = 8, .t_cost = 1, .p_cost = 1};
constexpr std::string_view kLocalPassword = "locale";
constexpr std::string_view kCloudPassword = "cloud";

// SameKey copies the local record to the service, OtherKey creates a separate account there, and
// None leaves the service empty.
enum class CloudRecord { SameKey, OtherKey, None };
// The states that may or may not count as having a disk. NoSpace leaves the session without a
// local space, while FailsToLoad has one whose catalog cannot be read.
enum class LocalCatalog {
    Empty,
    OneActive,
    OnlyTrashed,
    OnlyReclaiming,
    OnlyUnfinished,
    FailsToLoad,
    NoSpace
};

// Compares the key bytes, since a key unlocked from a record is a different object from the one
// that created it.
bool same(const crypto::LockedKey& a, const crypto::LockedKey& b) {
    return std::ranges::equal(a.view(), b.view());
}

// The newest stored version of the account record, or no bytes if it was never written. Two stores
// without a record therefore compare as equal.
std::vector<std::uint8_t> record_bytes(MemoryStore& store) {
    const auto versions = store.versions(state::kAccountObject);
    return versions.empty() ? std::vector<std::uint8_t>{} : versions.back().bytes;
}

// Lets the first `reads` gets through to the store, then answers Offline to every get.
class ReadsThenFails : public storage::BlobStore {
  public:
    ReadsThenFails(std::shared_ptr<MemoryStore> store, int reads)
        : store_(std::move(store)), reads_left_(reads) {}

    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override {
        // The counter is tested before it drops: with `reads` at 1 the first get sees 1 and
        // passes, the second sees 0 and fails, and so does each one after it.
        if (reads_left_-- <= 0) co_return std::unexpected(storage::StorageError::offline());
        co_return co_await store_->get(key);
    }
    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        // Returns the store's own task without being a coroutine itself, so writes are neither
        // counted nor delayed here.
        return store_->put(key, bytes);
    }
    Task<storage::Result<void>> remove(std::string_view key) override {
        return store_->remove(key);
    }
    Task<storage::Result<void>> remove_prefix(std::string_view prefix) override {
        return store_->remove_prefix(prefix);
    }

  private:
    std::shared_ptr<MemoryStore> store_;
    int reads_left_;
};

// Runs `step` when the `nth` get (counted from 1) reaches the store, then goes on with that get.
class StepAtRead : public storage::ForwardingStore {
  public:
    StepAtRead(std::shared_ptr<BlobStore> inner, int nth, std::function<Task<void>()> step)
        : ForwardingStore(std::move(inner)), nth_(nth), step_(std::move(step)) {}

    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override {
        // Counting before comparing makes the first get number 1. The step runs once and finishes
        // before the read goes on, because the counter then moves past `nth_`.
        if (++gets_ == nth_) co_await step_();
        co_return co_await ForwardingStore::get(key);
    }

  private:
    int nth_;
    std::function<Task<void>()> step_;
    int gets_ = 0;
};

// A computer's local account (and local space over a store of its own, so that its catalog can
// fail alone) and the account's record store on the service.
struct Computer {
    // The stores and the session declared further down are already built when this body runs. The
    // order inside matters: account first, then space, then disks, and a failing catalog last.
    explicit Computer(LocalCatalog catalog) {
        session.local_store = local_store;
        session.local_backend = std::make_shared<storage::MemoryBackend>("local");
        // The session's key comes from creating the local account, so it matches the record in
        // `local_store`.
        session.user_key = std::make_shared<const crypto::LockedKey>(
            *run_task(state::create_account(local_store, kLocalPassword, kCheap)));
        if (catalog == LocalCatalog::NoSpace) return;
        session.local_space = open_space(session.user_key, catalog_store, session.local_backend);
        if (catalog == LocalCatalog::OneActive || catalog == LocalCatalog::OnlyTrashed ||
            catalog == LocalCatalog::OnlyReclaiming) {
            state::DiskEntry entry;
            entry.id = DiskId{{1}};
            entry.name = "Disco";
            // A disk being purged is also in the trash, so OnlyReclaiming sets both fields:
            // deleted_at 5 and reclaiming 6.
            if (catalog != LocalCatalog::OneActive) entry.deleted_at = 5;
            if (catalog == LocalCatalog::OnlyReclaiming) entry.reclaiming = 6;
            EXPECT_TRUE(run_task(state::update_disk_catalog(
                session.local_space->records(), [&](std::vector<state::DiskEntry>& entries) {
                    // The empty expected tells update_disk_catalog that the change succeeded.
                    entries.push_back(entry);
                    return std::expected<void, state::CoreError>{};
                })));
        }
        if (catalog == LocalCatalog::OnlyUnfinished) {
            // Only the note of the unfinished disk is written; no entry is added to the catalog
            // here.
            EXPECT_TRUE(run_task(state::note_unfinished_disk(
                session.local_space->records(),
                state::UnfinishedDisk{
                    .id = DiskId{{2}}, .backends = {}, .mode = {}, .token = {}})));
        }
        if (catalog == LocalCatalog::FailsToLoad) {
            // Set after the space is opened, so that only later reads of the catalog fail.
            catalog_store->fail(BlobStoreOperation::Get, storage::StorageError::offline());
        }
    }

    // Call it before taking any counts or copies, since it writes to the service's store itself.
    void give_cloud(CloudRecord record) {
        if (record == CloudRecord::SameKey) {
            EXPECT_TRUE(run_task(state::replicate_account_record(cloud_store, local_store, true)));
        }
        if (record == CloudRecord::OtherKey) {
            // `cloud_key` is set for OtherKey only and stays null otherwise, so a test may
            // dereference it only after that case.
            cloud_key = std::make_shared<const crypto::LockedKey>(
                *run_task(state::create_account(cloud_store, kCloudPassword, kCheap)));
        }
    }

    // `check` goes in as well as out: a test can preset it as an earlier decision, and its value
    // carries over to the next call on the same Computer.
    std::expected<std::shared_ptr<const crypto::LockedKey>, std::string> reconcile(
        std::string_view password) {
        return run_task(reconcile_account_record(cloud_store, session, password, check, replaced));
    }

    std::shared_ptr<MemoryStore> local_store = std::make_shared<MemoryStore>();
    std::shared_ptr<MemoryStore> catalog_store = std::make_shared<MemoryStore>();
    std::shared_ptr<MemoryStore> cloud_store = std::make_shared<MemoryStore>();
    std::shared_ptr<const crypto::LockedKey> cloud_key;
    Session session;
    PasswordCheck check = PasswordCheck::NotChecked;
    bool replaced = false;
};

// The returned key is the service's in each case; what differs is whether the computer's own
// account is replaced by it. A catalog that cannot be read counts as one that may hold disks, so
// nothing is replaced then.
TEST(AccountReconcile, TheCloudKeyIsAdoptedOnlyOnAComputerWithoutAnyDisk) {
    const struct {
        const char* what;
        CloudRecord cloud;
        LocalCatalog catalog;
        bool adopted;
    } cases[] = {
        {"other key, empty catalog", CloudRecord::OtherKey, LocalCatalog::Empty, true},
        {"other key, no local space", CloudRecord::OtherKey, LocalCatalog::NoSpace, true},
        {"other key, an active disk", CloudRecord::OtherKey, LocalCatalog::OneActive, false},
        {"other key, a disk in the trash", CloudRecord::OtherKey, LocalCatalog::OnlyTrashed, false},
        {"other key, a disk being purged", CloudRecord::OtherKey, LocalCatalog::OnlyReclaiming,
         false},
        {"other key, a cut creation's disk", CloudRecord::OtherKey, LocalCatalog::OnlyUnfinished,
         false},
        {"other key, catalog fails", CloudRecord::OtherKey, LocalCatalog::FailsToLoad, false},
    };
    for (const auto& c : cases) {
        Computer computer(c.catalog);
        computer.give_cloud(c.cloud);
        const auto local_before = record_bytes(*computer.local_store);
        const auto old_key = computer.session.user_key;
        const auto old_space = computer.session.local_space;
        // Counted after give_cloud, so that any further put comes from the reconciliation, which
        // must not write to the service here.
        const auto cloud_puts = computer.cloud_store->calls(BlobStoreOperation::Put);

        const auto key = computer.reconcile(kCloudPassword);

        ASSERT_TRUE(key) << c.what << ": " << key.error();
        // Expected without adoption too: the caller gets the service's key while the session keeps
        // its own local one.
        EXPECT_TRUE(same(**key, *computer.cloud_key)) << c.what;
        EXPECT_EQ(computer.replaced, c.adopted) << c.what;
        EXPECT_EQ(computer.cloud_store->calls(BlobStoreOperation::Put), cloud_puts) << c.what;
        if (c.adopted) {
            EXPECT_EQ(record_bytes(*computer.local_store), record_bytes(*computer.cloud_store))
                << c.what;
            // The backup copy must be replaced together with the record; otherwise it would still
            // hold the old account.
            EXPECT_EQ(computer.local_store->versions(state::kAccountBackupObject).back().bytes,
                      record_bytes(*computer.cloud_store))
                << c.what;
            EXPECT_TRUE(same(*computer.session.user_key, *computer.cloud_key)) << c.what;
            ASSERT_TRUE(computer.session.local_space) << c.what;
            // The local space must be on the new key as well. In the NoSpace case this also shows
            // that a space was opened where there was none.
            EXPECT_TRUE(same(*computer.session.local_space->master_key(), *computer.cloud_key))
                << c.what;
            // The local password no longer opens this computer; the account's does.
            EXPECT_TRUE(run_task(state::unlock_account(computer.local_store, kCloudPassword)))
                << c.what;
        } else {
            EXPECT_EQ(record_bytes(*computer.local_store), local_before) << c.what;
            // Compares pointers, not bytes: the session must keep the very same key and space
            // objects.
            EXPECT_EQ(computer.session.user_key, old_key) << c.what;
            EXPECT_EQ(computer.session.local_space, old_space) << c.what;
        }
    }
}

// The catalog as `change` leaves it: with the one disk, or empty.
std::expected<std::vector<state::DiskEntry>, state::CoreError> list_one_disk(
    const state::SpaceRecords& records, bool listed) {
    // Clearing first makes the call repeatable: two calls with `listed` true still leave one disk,
    // and false leaves none.
    return run_task(
        state::update_disk_catalog(records, [&](std::vector<state::DiskEntry>& entries) {
            entries.clear();
            if (listed) {
                state::DiskEntry entry;
                entry.id = DiskId{{1}};
                entry.name = "Disco";
                entries.push_back(entry);
            }
            return std::expected<void, state::CoreError>{};
        }));
}

// Records written under the old key stay behind when a disk is purged. After the adoption they
// must load as empty under the new key instead of failing to open, and the space must accept a new
// disk.
TEST(AccountReconcile, AnAdoptedKeyOpensTheSpaceRecordsThatAPurgeLeftEmpty) {
    Computer computer(LocalCatalog::NoSpace);
    // Opened from the session alone, so the records do not go through the separate `catalog_store`
    // that the constructor uses.
    computer.session.local_space = open_local_space(computer.session);
    const state::SpaceRecords local = computer.session.local_space->records();
    ASSERT_TRUE(list_one_disk(local, true));
    // A size and a reclaim are saved while the disk is listed, so that both records exist when the
    // catalog is emptied.
    ASSERT_TRUE(run_task(state::save_disk_sizes(local, DiskId{{1}}, 1024)));
    ASSERT_TRUE(run_task(state::save_secure_reclaim(local, DiskId{{1}}, true)));
    ASSERT_TRUE(list_one_disk(local, false));  // the disk purged: its records stay, sealed
    computer.give_cloud(CloudRecord::OtherKey);

    ASSERT_TRUE(computer.reconcile(kCloudPassword));

    ASSERT_TRUE(computer.replaced);
    // Taken again because the adoption replaces the session's space; `local` still belongs to the
    // one with the old key.
    const state::SpaceRecords adopted = computer.session.local_space->records();
    const auto entries = run_task(state::load_disk_catalog(adopted));
    // Loading must succeed, not merely give nothing: a record sealed under the old key would show
    // up here as an error.
    ASSERT_TRUE(entries) << entries.error().message();
    EXPECT_TRUE(entries->empty());
    const auto sizes = run_task(state::load_disk_sizes(adopted));
    ASSERT_TRUE(sizes) << sizes.error().message();
    // The 1024 saved for the purged disk must not reappear under the new key.
    EXPECT_FALSE(state::declared_size_in(*sizes, DiskId{{1}}));
    const auto reclaims = run_task(state::load_secure_reclaims(adopted));
    ASSERT_TRUE(reclaims) << reclaims.error().message();
    EXPECT_TRUE(reclaims->empty());
    EXPECT_TRUE(list_one_disk(adopted, true));  // a disk made now is listed
}

TEST(AccountReconcile, TheSameKeyWritesNothingAndANewAccountGetsTheLocalRecord) {
    Computer same_key(LocalCatalog::OneActive);
    same_key.give_cloud(CloudRecord::SameKey);
    const auto cloud_puts = same_key.cloud_store->calls(BlobStoreOperation::Put);
    const auto local_puts = same_key.local_store->calls(BlobStoreOperation::Put);
    const auto key = same_key.reconcile(kLocalPassword);
    ASSERT_TRUE(key) << key.error();
    // Compares pointers: with the same key the session's own object is handed back, not a fresh
    // copy.
    EXPECT_EQ(*key, same_key.session.user_key);
    EXPECT_FALSE(same_key.replaced);
    EXPECT_EQ(same_key.cloud_store->calls(BlobStoreOperation::Put), cloud_puts);
    EXPECT_EQ(same_key.local_store->calls(BlobStoreOperation::Put), local_puts);
    EXPECT_EQ(same_key.check, PasswordCheck::NotChecked);  // the local account was not unlocked

    // With no record on the service the local one is deposited there. That needs the password to
    // be the local account's, so `check` ends as Same.
    Computer fresh(LocalCatalog::OneActive);
    const auto deposited = fresh.reconcile(kLocalPassword);
    ASSERT_TRUE(deposited) << deposited.error();
    EXPECT_TRUE(same(**deposited, *fresh.session.user_key));
    EXPECT_EQ(record_bytes(*fresh.cloud_store), record_bytes(*fresh.local_store));
    // A deposit writes the backup object too, with the same bytes as the record.
    EXPECT_EQ(fresh.cloud_store->versions(state::kAccountBackupObject).back().bytes,
              record_bytes(*fresh.local_store));
    EXPECT_EQ(fresh.check, PasswordCheck::Same);

    // A password the registration decision found to be the local one is not checked again.
    Computer registered(LocalCatalog::Empty);
    registered.check = PasswordCheck::Same;
    // The password is wrong on purpose. Success shows that the preset Same was relied on and the
    // password was not tried again.
    const auto remembered = registered.reconcile("non ricontrollata");
    ASSERT_TRUE(remembered) << remembered.error();
    EXPECT_TRUE(same(**remembered, *registered.session.user_key));
    EXPECT_EQ(record_bytes(*registered.cloud_store), record_bytes(*registered.local_store));
}

// Covers a refusal remembered from before, one found now, and a password that fits the local
// account but not the service's.
TEST(AccountReconcile, RefusalsWriteNothingAndUnlockTheLocalAccountOnce) {
    Computer fresh(LocalCatalog::Empty);
    fresh.check = PasswordCheck::Different;  // the registration decision compared already
    const auto gets = fresh.local_store->calls(BlobStoreOperation::Get);
    // The password given here is the right one, so the refusal can only come from the preset
    // Different. The unchanged get count shows that the local account was not read to find out.
    EXPECT_EQ(fresh.reconcile(kLocalPassword), std::unexpected(std::string(kSamePasswordText)));
    EXPECT_EQ(fresh.local_store->calls(BlobStoreOperation::Get), gets);

    Computer other(LocalCatalog::Empty);
    // Here nothing was decided beforehand: the password is tried against the local account, fails,
    // and the result is kept in `check`.
    EXPECT_EQ(other.reconcile("nessuna delle due"),
              std::unexpected(std::string(kSamePasswordText)));
    EXPECT_EQ(other.check, PasswordCheck::Different);
    EXPECT_EQ(other.cloud_store->calls(BlobStoreOperation::Put), 0U);

    Computer wrong(LocalCatalog::Empty);
    wrong.give_cloud(CloudRecord::OtherKey);
    const auto cloud_puts = wrong.cloud_store->calls(BlobStoreOperation::Put);
    const auto local_before = record_bytes(*wrong.local_store);
    // The service already has a record, so the local password is judged against that account and
    // gets the other message; neither side is written.
    EXPECT_EQ(wrong.reconcile(kLocalPassword),
              std::unexpected(std::string(kCloudPasswordWrongText)));
    EXPECT_EQ(wrong.cloud_store->calls(BlobStoreOperation::Put), cloud_puts);
    EXPECT_EQ(record_bytes(*wrong.local_store), local_before);
    EXPECT_FALSE(wrong.replaced);
}

// Store errors must not pass for a wrong password, and an adoption that cannot write locally must
// leave the old account working.
TEST(AccountReconcile, StoreFailuresAreReportedAsSuchAndACutAdoptionKeepsTheOldKey) {
    Computer unreadable(LocalCatalog::Empty);
    unreadable.give_cloud(CloudRecord::OtherKey);
    unreadable.cloud_store->fail(BlobStoreOperation::Get, storage::StorageError::offline());
    const auto read = unreadable.reconcile(kCloudPassword);
    ASSERT_FALSE(read);
    // Searched for as a part of the text, because the message key comes wrapped with a marker,
    // values and the Italian wording.
    EXPECT_NE(read.error().find("err.identita.lettura"), std::string::npos) << read.error();
    EXPECT_NE(read.error().find("storage: offline: server non raggiungibile"), std::string::npos);

    // The record was found, then reading it again to unlock failed: a failure, not a password.
    Computer cut_read(LocalCatalog::Empty);
    cut_read.give_cloud(CloudRecord::OtherKey);
    // One read is let through, so the record is found; the next one, needed to unlock it, answers
    // offline.
    const auto flaky = std::make_shared<ReadsThenFails>(cut_read.cloud_store, 1);
    // Called directly because Computer::reconcile always uses `cloud_store`, and this case needs
    // the wrapper in its place.
    const auto unlock = run_task(reconcile_account_record(flaky, cut_read.session, kCloudPassword,
                                                          cut_read.check, cut_read.replaced));
    ASSERT_FALSE(unlock);
    EXPECT_NE(unlock.error().find("err.identita.lettura"), std::string::npos) << unlock.error();
    EXPECT_NE(unlock.error().find("storage: offline: server non raggiungibile"), std::string::npos)
        << unlock.error();
    EXPECT_FALSE(cut_read.replaced);

    Computer refused(LocalCatalog::Empty);
    // The service has no record, so the local one has to be deposited and the failing put is
    // reached.
    refused.cloud_store->fail(BlobStoreOperation::Put, storage::StorageError::offline());
    const auto deposit = refused.reconcile(kLocalPassword);
    ASSERT_FALSE(deposit);
    EXPECT_NE(deposit.error().find("err.identita.deposito"), std::string::npos) << deposit.error();

    Computer cut(LocalCatalog::Empty);
    cut.give_cloud(CloudRecord::OtherKey);
    const auto old_key = cut.session.user_key;
    // Set after the local account exists, so the first write to fail is the adoption's own.
    cut.local_store->fail(BlobStoreOperation::Put, storage::StorageError::offline());
    const auto key = cut.reconcile(kCloudPassword);
    // The sign-in still gets the service's key; only the local replacement is given up, as the
    // unchanged session key below shows.
    ASSERT_TRUE(key) << key.error();
    EXPECT_TRUE(same(**key, *cut.cloud_key));
    EXPECT_FALSE(cut.replaced);
    EXPECT_EQ(cut.session.user_key, old_key);
    cut.local_store->heal(BlobStoreOperation::Put);
    // The local password still opens the account, so the cut adoption left the old record in
    // place.
    EXPECT_TRUE(run_task(state::unlock_account(cut.local_store, kLocalPassword)));
}

// The catalog is empty when the run starts and gains a disk part-way. Replacing the key then would
// leave that disk sealed under a key the session no longer has, so the adoption must be given up.
TEST(AccountReconcile, ADiskCreatedWhileTheAdoptionRunsKeepsItsEntryAndOpensAfterwards) {
    // The service's record is read to find it, to unlock it and to copy it: the disk is
    // created during each read in turn.
    for (int read = 1; read <= 3; ++read) {
        Computer computer(LocalCatalog::Empty);
        computer.give_cloud(CloudRecord::OtherKey);
        // A share of its own keeps this space alive for the step, even if the session were to swap
        // it during the run.
        const std::shared_ptr<const engine::Space> space = computer.session.local_space;
        bool created = false;
        const auto service =
            std::make_shared<StepAtRead>(computer.cloud_store, read, [&]() -> Task<void> {
                // The lambda is a coroutine that reaches its captures through the closure.
                // StepAtRead stores that closure and `service` outlives the run, so the captures
                // stay valid across the await.
                const auto disk = co_await engine::create_default_disk(*space, "Nuovo");
                created = disk.has_value();
            });

        const auto key = run_task(reconcile_account_record(
            service, computer.session, kCloudPassword, computer.check, computer.replaced));

        // Also proves that the read was reached: with fewer reads than `read` the step would never
        // run and `created` would stay false.
        ASSERT_TRUE(created) << read;
        ASSERT_TRUE(key) << read << ": " << key.error();
        EXPECT_TRUE(same(**key, *computer.cloud_key)) << read;
        // The check at the start saw no disk, so only a later look at the catalog can give this
        // result.
        EXPECT_FALSE(computer.replaced) << read;
        const auto entries =
            run_task(state::load_disk_catalog(computer.session.local_space->records()));
        ASSERT_TRUE(entries) << read << ": " << entries.error().message();
        // Exactly one entry: the new disk is neither lost nor listed twice.
        ASSERT_EQ(entries->size(), 1U) << read;
        EXPECT_EQ(entries->front().name, "Nuovo") << read;
        // A listed name is not enough; opening the disk shows that the session's key still fits
        // what was written during the run.
        const auto opened =
            run_task(engine::open_existing_disk(*computer.session.local_space, "Nuovo"));
        EXPECT_TRUE(opened) << read << ": " << opened.error().message();
    }
}

}  // namespace
}  // namespace velmora::app::account_reconcile_test
