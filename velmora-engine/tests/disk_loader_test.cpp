#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <velmora/engine/disk_loader.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/forwarding_store.hpp>
#include <velmora/storage/local_store.hpp>
#include <velmora/storage/memory_backend.hpp>

#include "loaded_disk.hpp"

namespace velmora::engine::disk_loader_test {
namespace {

using state::testing::persistent;
using state::testing::put_file;
using storage::BlobStoreOperation;
using storage::StorageError;
using storage::testing::run_task;
using testing::commit;

class DiskLoaderTest : public ::testing::Test {
  public:  // for the tampering steps of the replay table
    DiskLoaderTest() { EXPECT_TRUE(commit(disk_)); }

    // Journal entries 0 to count - 1, entry i adding the file "f{i}".
    void write_deltas(int count) {
        for (int i = 0; i < count; ++i) {
            put_file(disk_, "f" + std::to_string(i), static_cast<std::uint8_t>(i + 1));
            ASSERT_TRUE(commit(disk_));
        }
    }

    void put_entry(std::uint64_t seq, const std::vector<std::uint8_t>& bytes) {
        ASSERT_TRUE(
            run_task(stored_.store().put(state::journal_object_key(stored_.id(), seq), bytes)));
    }

    [[nodiscard]] std::vector<std::uint8_t> entry(std::uint64_t seq) const {
        return run_task(stored_.store().get(state::journal_object_key(stored_.id(), seq))).value();
    }

    // The entry as a crash during its write at its own name leaves it: its first `kept` bytes.
    void tear_entry(std::uint64_t seq, std::size_t kept) {
        std::vector<std::uint8_t> bytes = entry(seq);
        ASSERT_LT(kept, bytes.size());
        bytes.resize(kept);
        put_entry(seq, bytes);
    }

    void drop_entry(std::uint64_t seq) {
        ASSERT_TRUE(run_task(stored_.store().remove(state::journal_object_key(stored_.id(), seq))));
    }

    // An entry of the disk sealed over another full state than the stored one.
    [[nodiscard]] std::vector<std::uint8_t> entry_over_another_state() const {
        state::OpenDisk other = stale_change();
        other.stored_state_hash.fill(0xee);
        return state::seal_journal_delta(
            other, state::StateDelta{
                       .fat = take_fat_delta(other.fat), .placement_added = {}, .trash = {}});
    }

    // Entry `seq` of another device that journaled over the same state and put its entry
    // `seq` - 1 before this device put its own there: it follows a record the store no longer
    // holds.
    [[nodiscard]] std::vector<std::uint8_t> other_writers_entry(std::uint64_t seq) const {
        state::OpenDisk other = stored_.reload();
        other.journal_counter = seq;
        other.journal_tip =
            crypto::content_hash(std::vector<std::uint8_t>{'a', 'l', 't', 'r', 'o'});
        put_file(other, "other", 70);
        return state::seal_journal_delta(
            other, state::StateDelta{
                       .fat = take_fat_delta(other.fat), .placement_added = {}, .trash = {}});
    }

    // An entry of the disk as earlier releases sealed it for `generation`, bound to nothing else.
    [[nodiscard]] std::vector<std::uint8_t> entry_of_generation(std::uint64_t generation) const {
        state::OpenDisk other = stale_change();
        other.journal_generation = generation;
        return state::testing::unlinked_journal_entry(
            other, state::StateDelta{
                       .fat = take_fat_delta(other.fat), .placement_added = {}, .trash = {}});
    }

    [[nodiscard]] state::OpenDisk stale_change() const {
        state::OpenDisk other = stored_.create();
        put_file(other, "stale", 99);
        return other;
    }

    using EntrySealer = std::vector<std::uint8_t> (*)(const state::OpenDisk&,
                                                      const state::StateDelta&);

    // Entries 0 to 2 as an earlier release sealed them, entry i adding the file "old-{i}".
    void write_earlier_entries(EntrySealer seal) {
        for (int i = 0; i < 3; ++i) {
            put_file(disk_, "old-" + std::to_string(i), static_cast<std::uint8_t>(i + 10));
            const state::StateDelta delta{
                .fat = take_fat_delta(disk_.fat), .placement_added = {}, .trash = disk_.trash};
            put_entry(static_cast<std::uint64_t>(i), seal(disk_, delta));
        }
    }

    // The disk opens with those entries, and a linked entry written after them opens too.
    void expect_earlier_journal_goes_on(std::uint64_t generation) {
        state::OpenDisk loaded = stored_.reload();
        EXPECT_EQ(loaded.journal_generation, generation);
        EXPECT_EQ(loaded.journal_counter, 3u);
        EXPECT_FALSE(loaded.full_state_due);
        EXPECT_EQ(persistent(loaded).fat, persistent(disk_).fat);

        put_file(loaded, "new", 40);
        ASSERT_TRUE(commit(loaded));  // entry 3, linked to entry 2
        put_file(disk_, "new", 40);
        EXPECT_EQ(persistent(stored_.reload()).fat, persistent(disk_).fat);
    }

    testing::StoredDisk stored_;
    state::OpenDisk disk_ = stored_.create();
};

struct ReplayCase {
    const char* name;
    int deltas;
    std::function<void(DiskLoaderTest&)> tamper;  // applied to the stored journal
    std::uint64_t counter;                        // journal_counter after the load
    bool full_state_due;
    std::size_t files;
};

class JournalReplayTest : public DiskLoaderTest,
                          public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(JournalReplayTest, AppliesTheEntriesOfItsStateUpToTheFirstItCannotUse) {
    const ReplayCase& c = GetParam();
    write_deltas(c.deltas);
    if (c.tamper) c.tamper(*this);
    const std::uint64_t gets = stored_.store().calls(BlobStoreOperation::Get);

    const state::OpenDisk loaded = stored_.reload();
    EXPECT_EQ(loaded.journal_counter, c.counter);
    EXPECT_EQ(loaded.full_state_due, c.full_state_due);
    EXPECT_EQ(state::fat_file_paths(loaded.fat).size(), c.files);
    EXPECT_EQ(loaded.journal_generation, 1u);
    // The key material, the state and its witness, then each entry up to the one the replay
    // stopped at, and at most the reads in flight beyond it.
    const std::uint64_t read = stored_.store().calls(BlobStoreOperation::Get) - gets;
    EXPECT_GE(read, 4 + c.counter);
    EXPECT_LE(read, 3 + c.counter + kJournalReadsInFlight);
}

const ReplayCase kReplayCases[] = {
    {"NoEntries", 0, {}, 0, false, 0},
    {"FiveEntriesThenNone", 5, {}, 5, false, 5},
    // An entry the journal ends at that does not open: left by another state or damaged.
    {"EntryUnderAForeignKey", 2,
     [](DiskLoaderTest& t) {
         state::OpenDisk foreign = state::create_disk_handle(state::testing::filled_key(7),
                                                             t.disk_.disk_id, nullptr, {}, 4, 2);
         foreign.journal_generation = 1;
         t.put_entry(2, state::seal_journal_delta(foreign, state::StateDelta{}));
     },
     2, true, 2},
    {"EntryOverAnotherState", 2,
     [](DiskLoaderTest& t) { t.put_entry(2, t.entry_over_another_state()); }, 2, true, 2},
    {"UnboundEntryAfterABoundState", 2,
     [](DiskLoaderTest& t) {
         t.put_entry(2, state::testing::older_journal_entry(t.disk_, state::StateDelta{}));
     },
     2, true, 2},
    // Another writer's entry at its place: the journal this device reads ends there, whether
    // the other's chain or this one's goes on past it.
    {"OtherWritersEntryLast", 3,
     [](DiskLoaderTest& t) { t.put_entry(2, t.other_writers_entry(2)); }, 2, true, 2},
    {"OtherWritersEntryAmidThisWritersOnes", 5,
     [](DiskLoaderTest& t) { t.put_entry(2, t.other_writers_entry(2)); }, 2, true, 2},
    {"DamagedEntry", 1,
     [](DiskLoaderTest& t) {
         t.put_entry(1, {'V', 'L', 'M', 'R', 3, 0, 9});
     },
     1, true, 1},
    // The last entry torn by a crash during its write reads as the journal's end.
    {"LastEntryEmpty", 3, [](DiskLoaderTest& t) { t.tear_entry(2, 0); }, 2, true, 2},
    {"LastEntryCutShort", 3, [](DiskLoaderTest& t) { t.tear_entry(2, t.entry(2).size() - 1); }, 2,
     true, 2},
    {"LastEntryCutInItsHeader", 3, [](DiskLoaderTest& t) { t.tear_entry(2, 6); }, 2, true, 2},
};

INSTANTIATE_TEST_SUITE_P(Table, JournalReplayTest, ::testing::ValuesIn(kReplayCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct AlterationCase {
    const char* name;
    std::function<void(DiskLoaderTest&)> alter;  // applied to the journal of entries 0 to 4
    const char* refusal;
};

class JournalAlterationTest : public DiskLoaderTest,
                              public ::testing::WithParamInterface<AlterationCase> {};

TEST_P(JournalAlterationTest, AJournalServedOtherwiseThanWrittenIsRefused) {
    write_deltas(5);
    GetParam().alter(*this);
    const auto loaded = stored_.load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), state::CoreError::journal_altered(GetParam().refusal));
}

const AlterationCase kAlterationCases[] = {
    {"EntryDropped", [](DiskLoaderTest& t) { t.drop_entry(1); },
     "la voce 1 manca o non si apre, ma il giornale prosegue oltre"},
    {"EntriesSwapped",
     [](DiskLoaderTest& t) {
         const auto second = t.entry(1);
         t.put_entry(1, t.entry(2));
         t.put_entry(2, second);
     },
     "la voce 2 è stata trovata al posto della voce 1"},
    {"EntryServedTwice", [](DiskLoaderTest& t) { t.put_entry(3, t.entry(2)); },
     "la voce 2 è stata trovata al posto della voce 3"},
    {"LastEntryRenumbered",
     [](DiskLoaderTest& t) {
         t.put_entry(5, t.entry(4));
         t.drop_entry(4);
     },
     "la voce 4 manca o non si apre, ma il giornale prosegue oltre"},
    {"EntryDamaged",
     [](DiskLoaderTest& t) {
         t.put_entry(1, {'V', 'L', 'M', 'R', 3, 0, 9});
     },
     "la voce 1 manca o non si apre, ma il giornale prosegue oltre"},
    {"EntryTornBeforeOthers", [](DiskLoaderTest& t) { t.tear_entry(2, t.entry(2).size() / 2); },
     "la voce 2 manca o non si apre, ma il giornale prosegue oltre"},
    {"EntryOfAnotherWriterOverTheSameState",
     [](DiskLoaderTest& t) {
         state::OpenDisk other = t.stored_.reload();  // follows entry 4, not entry 1
         other.journal_counter = 2;
         t.put_entry(2, state::seal_journal_delta(other, state::StateDelta{}));
     },
     "la voce 2 non segue la voce che la precede"},
    {"UnlinkedEntryAfterLinkedOnes",
     [](DiskLoaderTest& t) {
         t.put_entry(3, state::testing::unlinked_journal_entry(t.disk_, state::StateDelta{}));
     },
     "la voce 3 è in una forma più vecchia delle voci che la precedono"},
};

INSTANTIATE_TEST_SUITE_P(Table, JournalAlterationTest, ::testing::ValuesIn(kAlterationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The journal a release before linked entries wrote: a full state as this release seals it,
// entries bound to its generation alone.
TEST_F(DiskLoaderTest, AJournalOfUnlinkedEntriesStillOpensAndGoesOnLinked) {
    write_earlier_entries(state::testing::unlinked_journal_entry);
    expect_earlier_journal_goes_on(1);

    // An unlinked entry says nothing of its place, but one of its generation past a hole shows it.
    drop_entry(1);
    EXPECT_EQ(stored_.load().error(),
              state::CoreError::journal_altered(
                  "la voce 1 manca o non si apre, ma il giornale prosegue oltre"));
}

TEST_F(DiskLoaderTest, AFailedJournalRemovalLeavesNothingToReplayOverTheNewState) {
    // Generation 1: four entries, each also changing the trash.
    for (int i = 0; i < 4; ++i) {
        state::TrashEntry trashed;
        trashed.id = static_cast<u128>(i + 1);
        disk_.trash = {trashed};
        put_file(disk_, "g1-" + std::to_string(i), static_cast<std::uint8_t>(i + 1));
        ASSERT_TRUE(commit(disk_));
    }
    stored_.store().fail(BlobStoreOperation::RemovePrefix, StorageError::backend("rifiutato"));
    disk_.trash.clear();
    put_file(disk_, "g2-state", 50);
    ASSERT_TRUE(commit(disk_, CommitMode::FullState));
    ASSERT_FALSE(stored_.store().versions(state::journal_object_key(stored_.id(), 3)).empty());
    put_file(disk_, "g2-0", 60);
    ASSERT_TRUE(commit(disk_));  // overwrites the old entry 0

    const state::OpenDisk loaded = stored_.reload();
    EXPECT_EQ(persistent(loaded), persistent(disk_));
    EXPECT_TRUE(loaded.trash.empty());
    EXPECT_EQ(loaded.journal_counter, 1u);
    EXPECT_EQ(loaded.journal_generation, 2u);
    EXPECT_TRUE(loaded.full_state_due);  // so the next commit retries the removal

    stored_.store().heal(BlobStoreOperation::RemovePrefix);
    state::OpenDisk reopened = stored_.reload();
    ASSERT_TRUE(commit(reopened));
    EXPECT_TRUE(stored_.store().versions(state::journal_object_key(stored_.id(), 3)).empty());
    EXPECT_EQ(stored_.reload().journal_counter, 0u);
}

// A state put back over a newer one (a recovery cut before its journal removal) leaves that
// generation's entries, which the disk's next full state would open again were they kept past a
// failed removal: a journal whose first entry does not open goes before the full state's put.
TEST_F(DiskLoaderTest, AJournalOfAReplacedTimelineGoesBeforeTheFullStateTakingItsGeneration) {
    put_entry(0, entry_of_generation(2));
    put_entry(1, entry_of_generation(2));
    state::OpenDisk recovered = stored_.reload();
    ASSERT_EQ(recovered.journal_generation, 1u);
    ASSERT_TRUE(recovered.full_state_due);
    put_file(recovered, "after the recovery", 7);

    stored_.store().fail(BlobStoreOperation::RemovePrefix, StorageError::backend("rifiutato"));
    EXPECT_FALSE(commit(recovered));  // kept nowhere else: the commit fails, nothing is put
    EXPECT_EQ(state::fat_file_paths(stored_.reload().fat).size(), 0u);

    stored_.store().heal(BlobStoreOperation::RemovePrefix);
    ASSERT_TRUE(commit(recovered));
    const state::OpenDisk loaded = stored_.reload();
    EXPECT_EQ(loaded.journal_generation, 2u);
    EXPECT_EQ(persistent(loaded), persistent(recovered));
    EXPECT_FALSE(loaded.journal_unreadable);
    EXPECT_FALSE(recovered.journal_unreadable);

    // An unreadable entry after readable ones keeps the journal until the put: those were
    // applied, and only the put makes their changes stored again.
    for (int i = 0; i < 2; ++i) {
        put_file(recovered, "g2-" + std::to_string(i), static_cast<std::uint8_t>(i + 20));
        ASSERT_TRUE(commit(recovered));
    }
    put_entry(2, entry_of_generation(9));
    EXPECT_FALSE(stored_.reload().journal_unreadable);
}

TEST_F(DiskLoaderTest, ADiskWrittenBeforeGenerationsStillReplaysItsJournal) {
    put_file(disk_, "base", 1);
    ASSERT_TRUE(run_task(stored_.store().put(state::state_object_key(stored_.id()),
                                             state::testing::older_full_state(disk_))));
    clear_fat_pending(disk_.fat);
    write_earlier_entries(state::testing::older_journal_entry);
    expect_earlier_journal_goes_on(0);
}

TEST_F(DiskLoaderTest, PlacementsOfAnEntryReplaceAndItsTrashIsTheWholeTrash) {
    storage::PlacementEntry first;
    first.ct_len = 1;
    Hash chunk;
    chunk.bytes.fill(3);
    disk_.placement.insert_or_assign(chunk, first);
    disk_.trash.emplace_back().id = 1;
    ASSERT_TRUE(commit(disk_, CommitMode::FullState));

    storage::PlacementEntry second;
    second.ct_len = 2;
    disk_.placement.insert_or_assign(chunk, second);
    disk_.placements_since_seal.push_back(chunk);
    disk_.trash.clear();
    ASSERT_TRUE(commit(disk_));

    const state::OpenDisk loaded = stored_.reload();
    EXPECT_EQ(loaded.placement.at(chunk).ct_len, 2u);
    EXPECT_TRUE(loaded.trash.empty());
}

TEST_F(DiskLoaderTest, AMissingFullStateFailsTheLoadEvenWithJournalEntries) {
    write_deltas(2);
    ASSERT_TRUE(run_task(stored_.store().remove(state::state_object_key(stored_.id()))));
    EXPECT_EQ(stored_.load().error(), state::CoreError::from_storage(StorageError::not_found()));
}

TEST_F(DiskLoaderTest, TheRootKeyComesFromTheKeyMaterial) {
    const std::vector<std::uint8_t> material(32, 5);
    ASSERT_TRUE(run_task(stored_.store().put(state::disk_key_object_key(stored_.id()), material)));
    EXPECT_EQ(stored_.load().error(),
              state::CoreError::from_crypto(crypto::CryptoError::CommitmentMismatch));

    ASSERT_TRUE(run_task(stored_.store().put(state::disk_key_object_key(stored_.id()),
                                             std::vector<std::uint8_t>(3, 5))));
    EXPECT_EQ(stored_.load().error().kind(), state::CoreError::Kind::Other);
}

// A store whose gets wait a while, counting how many wait at once and how many rounds of
// waiting the reads took (a round begins with a get while none waits).
class OverlapCountingStore final : public storage::ForwardingStore {
  public:
    using ForwardingStore::ForwardingStore;

    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override {
        if (waiting == 0) ++rounds;
        most_at_once = std::max(most_at_once, ++waiting);
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                        std::chrono::milliseconds(50));
        co_await timer.async_wait(boost::asio::use_awaitable);
        --waiting;
        co_return co_await ForwardingStore::get(key);
    }

    std::size_t waiting = 0;
    std::size_t most_at_once = 0;
    std::size_t rounds = 0;
};

TEST_F(DiskLoaderTest, TheJournalIsReadSeveralEntriesAtATimeAndAppliedInOrder) {
    write_deltas(20);
    put_file(disk_, "f3", 99);  // entry 20 writes f3 again: the last write must win
    ASSERT_TRUE(commit(disk_));
    auto store = std::make_shared<OverlapCountingStore>(stored_.store_handle());

    const state::OpenDisk loaded =
        testing::load_disk(stored_.master_key(), stored_.id(), store).value();
    EXPECT_EQ(loaded.journal_counter, 21u);
    EXPECT_EQ(persistent(loaded), persistent(disk_));
    EXPECT_GT(store->most_at_once, 1u);
    // The key material, the full state and its witness are asked with the first batch: entries
    // 0 to 15, then 16 to 31.
    EXPECT_LE(store->most_at_once, kJournalReadsInFlight + 3);
    EXPECT_EQ(store->rounds, 2u);
}

TEST(DiskLoaderStorageTest, AStorageErrorOnAJournalEntryFailsTheLoad) {
    auto backend =
        std::make_shared<storage::FaultyBackend>(std::make_shared<storage::MemoryBackend>("mem"));
    auto store = std::make_shared<storage::LocalStore>(backend);
    DiskId id;
    id.bytes.fill(4);
    state::OpenDisk disk =
        state::create_disk_handle(state::testing::filled_key(1), id, store, {}, 4, 2);
    ASSERT_TRUE(commit(disk));
    put_file(disk, "a", 1);
    ASSERT_TRUE(commit(disk));
    put_file(disk, "b", 2);
    ASSERT_TRUE(commit(disk));

    // The key material, the state, its witness (there is none) and entry 0 are read; entry 1
    // fails.
    backend->add_fault(storage::BackendOperation::Get,
                       storage::Fault::fail(StorageError::backend("guasto")).after(4).times(1));
    const auto loaded = testing::load_disk(state::testing::filled_key(1), id, store);
    EXPECT_EQ(loaded.error(), state::CoreError::from_storage(StorageError::backend("guasto")));
}

// The disk's record store as a look for a newer state meets it: its version tags given or
// hidden, and whether the state record was read.
class StateReadsStore final : public storage::ForwardingStore {
  public:
    StateReadsStore(std::shared_ptr<storage::BlobStore> inner, DiskId disk_id, bool gives_tags)
        : ForwardingStore(std::move(inner)),
          state_key_(state::state_object_key(disk_id)),
          gives_tags_(gives_tags) {}

    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override {
        if (key == state_key_) state_read = true;
        return ForwardingStore::get(key);
    }
    Task<storage::Result<std::optional<storage::VersionTag>>> version_tag(
        std::string_view key) override {
        if (!gives_tags_) return BlobStore::version_tag(key);
        return ForwardingStore::version_tag(key);
    }

    bool state_read = false;

  private:
    std::string state_key_;
    bool gives_tags_;
};

using NewerAnswer = std::expected<std::optional<state::OpenDisk>, state::CoreError>;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
Task<bool> look_for_newer(std::optional<NewerAnswer>& answer, const state::OpenDisk& disk) {
    answer.emplace(co_await load_newer_stored_state(disk));
    co_return true;
}
#pragma GCC diagnostic pop

// What another device did to the store after this disk stored its full state.
enum class OtherDevice : std::uint8_t { Nothing, JournaledAnEntry, StoredAFullState };

struct NewerStateCase {
    const char* name;
    bool gives_tags;
    OtherDevice other;
};

class NewerStoredStateTest : public ::testing::TestWithParam<NewerStateCase> {};

TEST_P(NewerStoredStateTest, OnlyWhatAnotherDeviceStoredIsLoaded) {
    const NewerStateCase& given = GetParam();
    testing::StoredDisk stored;
    auto store =
        std::make_shared<StateReadsStore>(stored.store_handle(), stored.id(), given.gives_tags);
    state::OpenDisk disk =
        state::create_disk_handle(stored.master_key(), stored.id(), store, {}, 4, 2);
    put_file(disk, "mine", 1);
    ASSERT_TRUE(commit(disk, CommitMode::FullState));
    if (given.other != OtherDevice::Nothing) {
        state::OpenDisk other = stored.reload();
        put_file(other, "theirs", 2);
        const CommitMode mode =
            given.other == OtherDevice::JournaledAnEntry ? CommitMode::Save : CommitMode::FullState;
        ASSERT_TRUE(commit(other, mode));
    }
    store->state_read = false;

    std::optional<NewerAnswer> answer;
    ASSERT_TRUE(storage::testing::run_task(look_for_newer(answer, disk)));
    ASSERT_TRUE(answer->has_value()) << answer->error().message();
    const std::optional<state::OpenDisk>& newer = **answer;
    if (given.other == OtherDevice::Nothing) {
        EXPECT_FALSE(newer.has_value());
        // A tag that matches tells it without reading the state.
        EXPECT_EQ(store->state_read, !given.gives_tags);
        return;
    }
    ASSERT_TRUE(newer.has_value());
    EXPECT_TRUE(newer->fat.fat_resolve_path("theirs"));
    EXPECT_TRUE(newer->fat.fat_resolve_path("mine"));
}

const NewerStateCase kNewerStateCases[] = {
    {"OwnStateKnownByTag", true, OtherDevice::Nothing},
    {"OwnStateKnownByBytes", false, OtherDevice::Nothing},
    {"EntryPastOwnStateByTag", true, OtherDevice::JournaledAnEntry},
    {"EntryPastOwnStateByBytes", false, OtherDevice::JournaledAnEntry},
    {"OtherFullStateWithTags", true, OtherDevice::StoredAFullState},
    {"OtherFullStateWithoutTags", false, OtherDevice::StoredAFullState},
};
INSTANTIATE_TEST_SUITE_P(Table, NewerStoredStateTest, ::testing::ValuesIn(kNewerStateCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::engine::disk_loader_test
