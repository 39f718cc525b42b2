/*
 * Checks the creation of a disk in a space: which requests are refused, in which order the records
 * are written, and what a refused or failed creation leaves behind. The create helper runs
 * create_disk_entry to its end, and the results are read from the stored records, the catalog and
 * the local folders. Successful creation writes the key material, then the first state, and then
 * the catalog entry that makes the disk visible. Several tests build a second Space over the same
 * underlying store, so that one space can be offline, refusing or slow while the other shows what
 * was really kept.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <set>
#include <velmora/engine/disk_creation.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/storage/forwarding_store.hpp>
#include <velmora/storage/offline_store.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "delaying_store.hpp"
#include "key_failing_store.hpp"
#include "loaded_disk.hpp"
#include "memory_space.hpp"
#include "test_space.hpp"

namespace velmora::engine::disk_creation_test {
namespace {

namespace fs = std::filesystem;
using storage::BlobStoreOperation;
using storage::StorageError;
using testing::bucket;
using testing::LoadResult;
using testing::MemorySpace;
using testing::run_disk_task;

// Names the buckets b0, b1 and so on. The fixture registers b0 to b5, so counts up to 6 give back
// ends that can be opened.
std::vector<storage::BackendConfig> buckets(std::size_t count) {
    std::vector<storage::BackendConfig> configs;
    for (std::size_t i = 0; i < count; ++i) configs.push_back(bucket("b" + std::to_string(i)));
    return configs;
}

// Runs the creation to completion and returns its result, a disk or an error. Name and
// configurations are taken by value and moved on, so callers may pass temporaries.
LoadResult create(Space& space, std::string name, std::vector<storage::BackendConfig> backends,
                  std::uint8_t data, std::uint8_t parity,
                  state::DiskMode mode = state::DiskMode::Cached) {
    return run_disk_task(
        create_disk_entry(space, std::move(name), std::move(backends), data, parity, mode));
}

// A space with six storages and both local roots set, so a Cached disk gets its folders here.
// Tests that need other conditions build their own Space instead of changing this one.
class DiskCreationTest : public ::testing::Test {
  protected:
    DiskCreationTest() {
        for (std::size_t i = 0; i < 6; ++i) memory_.add_storage("b" + std::to_string(i));
        set_space_chunk_cache(memory_.space(), folder_.path() / "chunks", 1000);
        set_space_pending_dir(memory_.space(), folder_.path() / "pending");
    }

    // Whether some disk has a folder under either root.
    [[nodiscard]] bool has_local_folders() const {
        // A root that is missing or empty counts as no folder, so this holds whether or not the
        // root itself was created.
        for (const char* root : {"chunks", "pending"}) {
            const fs::path path = folder_.path() / root;
            if (fs::exists(path) && !fs::is_empty(path)) return true;
        }
        return false;
    }

    // Declared before memory_ and so destroyed after it: the folder outlasts the space that keeps
    // paths into it.
    storage::testing::TempFolder folder_;
    MemorySpace memory_;
};

TEST_F(DiskCreationTest, TheRedundancyNeedsEnoughBackEndsUnlessItHasNoParity) {
    struct Case {
        std::size_t backends;
        std::uint8_t data;
        std::uint8_t parity;
        bool created;
    };
    // With parity, data plus parity must not exceed the back ends: 4+2 needs 6, so 5 are refused
    // and 6 accepted. Without parity the rule does not apply: 3+0 works on one back end and 1+0 on
    // none.
    const Case cases[] = {{5, 4, 2, false}, {6, 4, 2, true}, {1, 3, 0, true}, {0, 1, 0, true}};
    for (const Case& c : cases) {
        // The cases share one space, where a name can be used once, so each gets its own, for
        // example "4+2 su 5".
        const std::string name = fmt::format("{}+{} su {}", c.data, c.parity, c.backends);
        const std::uint64_t puts = memory_.store->calls(BlobStoreOperation::Put);
        const auto disk = create(memory_.space(), name, buckets(c.backends), c.data, c.parity);
        ASSERT_EQ(disk.has_value(), c.created) << name;
        if (!c.created) {
            EXPECT_EQ(disk.error(), state::CoreError(state::CoreError::Kind::TooFewBackends))
                << name;
            // The refusal must come before the first write, otherwise records of a disk that is in
            // no catalog would stay in the store.
            EXPECT_EQ(memory_.store->calls(BlobStoreOperation::Put), puts) << name;
            continue;
        }
        EXPECT_EQ(disk->backends.size(), c.backends) << name;
        EXPECT_EQ(std::pair(disk->data_count, disk->parity_count), std::pair(c.data, c.parity));
    }
}

TEST_F(DiskCreationTest, RecordsComeBeforeTheEntryAndTheFoldersAfterIt) {
    const auto disk = create(memory_.space(), "Foto", buckets(2), 1, 1);
    ASSERT_TRUE(disk) << disk.error().message();

    const std::uint64_t key_stamp = memory_.stamp(state::disk_key_object_key(disk->disk_id));
    // The stamp must be above 0 before it is compared, so that a record that was never written
    // cannot pass as the earliest.
    EXPECT_LT(0u, key_stamp);
    EXPECT_LT(key_stamp, memory_.stamp(state::state_object_key(disk->disk_id)));
    // The entry comes last because it is what makes the disk visible: if creation stops earlier,
    // no listed disk lacks its key or state.
    EXPECT_LT(memory_.stamp(state::state_object_key(disk->disk_id)), memory_.stamp("catalog"));
    state::DiskEntry expected;
    expected.id = disk->disk_id;
    expected.name = "Foto";
    expected.backends = buckets(2);
    expected.ec = {1, 1};
    EXPECT_EQ(memory_.catalog(), std::vector<state::DiskEntry>{expected});
    EXPECT_EQ(disk->backends[1]->id(), "s3:b1");
    ASSERT_TRUE(disk->chunk_cache && disk->local_state);
    // The folder is named after the disk's id, which keeps two disks apart even when one reuses
    // the other's name.
    EXPECT_EQ(disk->local_state->dir,
              folder_.path() / "pending" / state::disk_id_text(disk->disk_id));
}

TEST_F(DiskCreationTest, AnEphemeralDiskHasNoFoldersAndItsRecordsOnlyInThePrimary) {
    // The mirror is present so that its lack of a copy is the effect of the Ephemeral mode and not
    // of a missing store.
    const auto mirror = std::make_shared<storage::MemoryStore>();
    set_space_mirror_store(memory_.space(), mirror);
    const auto disk =
        create(memory_.space(), "Volatile", buckets(1), 1, 0, state::DiskMode::Ephemeral);
    ASSERT_TRUE(disk) << disk.error().message();

    EXPECT_FALSE(disk->chunk_cache || disk->local_state);
    EXPECT_FALSE(has_local_folders());
    EXPECT_EQ(memory_.store->versions(state::disk_key_object_key(disk->disk_id)).size(), 1u);
    EXPECT_TRUE(mirror->versions(state::disk_key_object_key(disk->disk_id)).empty());
    EXPECT_EQ(memory_.catalog().back().mode, state::DiskMode::Ephemeral);
}

TEST_F(DiskCreationTest, ANameIsTakenUntilItsDiskIsBeingPurged) {
    const auto first = create(memory_.space(), "Doppio", buckets(1), 1, 0);
    ASSERT_TRUE(first);
    auto entries = memory_.catalog();
    // Edits the catalog directly to put the disk in its two later stages. With only deleted_at
    // set, the entry still holds its name.
    entries[0].deleted_at = 50;
    memory_.set_catalog(entries);

    EXPECT_EQ(create(memory_.space(), "Doppio", buckets(1), 1, 0),
              std::unexpected(state::CoreError(state::CoreError::Kind::DiskExists)));
    // Once reclaiming is set as well, the name is free, and the new disk must get an id of its own
    // because the old entry is still listed.
    entries[0].reclaiming = 60;
    memory_.set_catalog(entries);
    const auto second = create(memory_.space(), "Doppio", buckets(1), 1, 0);
    ASSERT_TRUE(second);
    EXPECT_NE(second->disk_id, first->disk_id);
}

TEST_F(DiskCreationTest, BackEndsThatCannotBeOpenedStopItBeforeAnyWrite) {
    std::vector<storage::BackendConfig> listed = buckets(3);
    // Only the middle one of three is unknown, so opening the first back end successfully must not
    // lead to a write.
    listed[1] = bucket("sconosciuto");
    EXPECT_EQ(create(memory_.space(), "Rotto", listed, 1, 0),
              std::unexpected(
                  state::CoreError::from_storage(StorageError::backend("bucket sconosciuto"))));

    // This space was given no back-end factory. The creation fails even with an empty list of back
    // ends, so the factory is needed before there is something to open.
    MemorySpace without_factory;
    EXPECT_EQ(create(without_factory.space(), "Vuoto", {}, 1, 0),
              std::unexpected(state::CoreError(state::CoreError::Kind::BackendFactoryMissing)));
    EXPECT_EQ(memory_.store->calls(BlobStoreOperation::Put), 0u);
    EXPECT_EQ(without_factory.store->calls(BlobStoreOperation::Put), 0u);
}

// A cloud space opened without a connection reads its catalog from the local copy, but cannot
// take a new disk's key material.
TEST_F(DiskCreationTest, OfflineTheKeyMaterialIsRefusedAndTheCatalogStaysAsItWas) {
    memory_.set_catalog({state::testing::disk_entry("esistente", 1)});
    // The primary store answers as offline while the connected store serves as the mirror, so a
    // write that slipped through would show up in memory_.
    Space offline(memory_.master_key, std::make_shared<storage::OfflineStore>(), memory_.local);
    set_space_mirror_store(offline, memory_.store);
    set_space_offline(offline, true);
    set_space_chunk_cache(offline, folder_.path() / "chunks", 1000);
    set_space_pending_dir(offline, folder_.path() / "pending");
    set_space_backend_factory(offline, memory_.space().backend_factory());
    const std::uint64_t catalog_stamp = memory_.stamp("catalog");

    EXPECT_EQ(create(offline, "Nuovo", buckets(1), 1, 0),
              std::unexpected(state::CoreError::from_storage(StorageError::offline())));
    EXPECT_EQ(memory_.stamp("catalog"), catalog_stamp);
    EXPECT_FALSE(has_local_folders());
    // The same name works in the connected space, so the refused attempt did not reserve it.
    EXPECT_TRUE(create(memory_.space(), "Nuovo", buckets(1), 1, 0));
}

// Kept only in a local folder, the first state would leave a listed disk that never opens.
TEST_F(DiskCreationTest, AnInitialStateTheStoreRefusesFailsTheCreation) {
    // Only writes to the state are refused, so the creation gets past its key material and fails
    // at the first state. A pending folder is set on purpose: an ordinary commit would fall back
    // to it and succeed, and here that must not count as success.
    Space refusing(
        memory_.master_key,
        std::make_shared<testing::KeyFailingStore>(memory_.store, BlobStoreOperation::Put, "/state",
                                                   StorageError::backend("quota superata")),
        memory_.local);
    set_space_backend_factory(refusing, memory_.space().backend_factory());
    set_space_pending_dir(refusing, folder_.path() / "pending");

    const auto disk = create(refusing, "Pieno", buckets(1), 1, 0);
    ASSERT_FALSE(disk);
    // The store's own text is kept at the end of the message, behind the prefixes added on the way
    // up.
    EXPECT_EQ(disk.error().message(), "(de)serializzazione dello stato: backend: quota superata");
    // Neither a catalog entry nor a local folder may remain, since the disk would have no state to
    // open from.
    EXPECT_TRUE(memory_.catalog().empty());
    EXPECT_FALSE(has_local_folders());
}

// A record store that notes the key of every record written through it.
class NotingStore final : public storage::ForwardingStore {
  public:
    using ForwardingStore::ForwardingStore;
    // Notes the key before forwarding, so a write that fails later is noted too.
    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        written.emplace(key);
        co_return co_await ForwardingStore::put(key, bytes);
    }
    // A set, so a key written twice counts once.
    std::set<std::string> written;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
TEST_F(DiskCreationTest, OfTwoCreationsOfOneNameAtOnceOnlyOneIsListedAndTheOtherLeavesNothing) {
    // Sits beneath the delaying store and above memory_.store, so it sees the writes of both
    // creations, including records that are deleted afterwards.
    const auto noting = std::make_shared<NotingStore>(memory_.store);
    Space slow(
        memory_.master_key,
        std::make_shared<state::testing::DelayingStore>(noting, std::chrono::milliseconds(5)),
        memory_.local);
    set_space_backend_factory(slow, memory_.space().backend_factory());
    // A single thread runs both coroutines, so results needs no lock. The delay on store calls
    // suspends each one and lets the other proceed, which makes both creations overlap before
    // either is listed.
    boost::asio::io_context io;
    std::vector<LoadResult> results;
    for (int i = 0; i < 2; ++i) {
        boost::asio::co_spawn(
            io,
            [&]() -> Task<void> {
                results.push_back(co_await create_disk_entry(slow, "Gemelli", buckets(1), 1, 0,
                                                             state::DiskMode::Cached));
            },
            boost::asio::detached);
    }
    // Returns when both coroutines have finished, so the locals they captured by reference outlive
    // them.
    io.run();

    ASSERT_EQ(results.size(), 2u);
    // Exactly one succeeds. Which one is left open, because the order of completion is not part of
    // the rule.
    EXPECT_NE(results[0].has_value(), results[1].has_value());
    const LoadResult& refused = results[0] ? results[1] : results[0];
    EXPECT_EQ(refused, std::unexpected(state::CoreError(state::CoreError::Kind::DiskExists)));
    const auto listed = memory_.catalog();
    ASSERT_EQ(listed.size(), 1u);
    // Each disk's records share a prefix built from its id, so a key under "disks/" without the
    // winner's prefix belongs to the refused creation.
    const std::string kept = state::disk_records_prefix(listed[0].id);
    std::set<std::string> losers;
    for (const std::string& key : noting->written) {
        if (!key.starts_with("disks/") || key.starts_with(kept)) continue;
        losers.insert(key);
        // The key was written once, as the notes show, and must have no version left after the
        // loser cleans up.
        EXPECT_TRUE(memory_.store->versions(key).empty()) << key;
    }
    // The delaying store gives no tags, so the state has its witness beside it.
    EXPECT_EQ(losers.size(), 3u) << "the refused creation's key material, state and witness";
    // The cleanup must remove only the loser's records: the listed disk keeps its key material.
    EXPECT_FALSE(memory_.store->versions(state::disk_key_object_key(listed[0].id)).empty());
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace velmora::engine::disk_creation_test
