/*
 * Drives the opening of disks by name over an in-memory space, from the catalog lookup through the
 * choice of root key to the loaded file table. One entry point creates a disk when the name is
 * unknown, another opens existing disks alone, and the creation functions refuse a name already in
 * use. Tests reach unusual states by editing catalog entries directly or by making store
 * operations fail, then open again and compare ids, keys, back ends and the number of writes. The
 * rule running through them is that a failed read is reported as an error and is not mistaken for
 * an absent record.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <velmora/engine/disk_creation.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/snapshot_tree.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "key_failing_store.hpp"
#include "loaded_disk.hpp"
#include "memory_space.hpp"

namespace velmora::engine::disk_opening_test {
namespace {

using storage::BlobStoreOperation;
using storage::StorageError;
using storage::testing::run_task;
using testing::bucket;
using testing::LoadResult;
using testing::MemorySpace;
using testing::run_disk_task;

// Compares the key bytes, not the key objects, as the handle holds its root key separately from
// the space's master key.
bool keyed_with(const state::OpenDisk& disk, const crypto::LockedKey& key) {
    return std::ranges::equal(disk.root_key->view(), key.view());
}

class DiskOpeningTest : public ::testing::Test {
  protected:
    LoadResult open_named(std::string name) {
        return run_disk_task(open_disk(space(), std::move(name)));
    }
    LoadResult open_existing(std::string name) {
        return run_disk_task(open_existing_disk(space(), std::move(name)));
    }
    // Throws on failure because a gtest ASSERT cannot be used in a function that returns a value;
    // the exception fails the running test with the error's text.
    state::OpenDisk created(std::string name) {
        auto disk = open_named(std::move(name));
        if (!disk) throw std::runtime_error(disk.error().message());
        return std::move(*disk);
    }
    // The catalog entry of the disk, changed in place.
    void change_entry(const DiskId& id, const std::function<void(state::DiskEntry&)>& change) {
        // Works on a copy of the catalog and writes the whole list back. The id must be listed,
        // since the search result is used without comparing it to the end.
        auto entries = memory_.catalog();
        change(*std::ranges::find(entries, id, &state::DiskEntry::id));
        memory_.set_catalog(entries);
    }
    Space& space() { return memory_.space(); }

    MemorySpace memory_;
};

TEST_F(DiskOpeningTest, AnEmptySpaceGetsTheDiskWithItsRecordsWrittenBeforeItsEntry) {
    state::OpenDisk disk = created("Lavoro");

    // A larger stamp means a later write, and zero would mean no write. Key material, then state,
    // then catalog is the order to keep: a creation cut short leaves records that no entry names,
    // rather than an entry whose records are missing.
    const std::uint64_t key_stamp = memory_.stamp(state::disk_key_object_key(disk.disk_id));
    const std::uint64_t state_stamp = memory_.stamp(state::state_object_key(disk.disk_id));
    EXPECT_LT(0u, key_stamp);
    EXPECT_LT(key_stamp, state_stamp);
    EXPECT_LT(state_stamp, memory_.stamp("catalog"));
    const auto entries = memory_.catalog();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, disk.disk_id);
    EXPECT_EQ(entries[0].name, "Lavoro");
    // The entry lists no back ends, yet the handle below has one: an empty list resolves to the
    // space's local back end.
    EXPECT_TRUE(entries[0].backends.empty());
    EXPECT_EQ(entries[0].ec, (std::pair<std::uint8_t, std::uint8_t>{4, 2}));
    EXPECT_EQ(entries[0].mode, state::DiskMode::Cached);
    ASSERT_EQ(disk.backends.size(), 1u);
    EXPECT_EQ(disk.backends[0], memory_.local);
    // The disk has a root key of its own, kept in its key material, and does not use the master
    // key directly.
    EXPECT_FALSE(keyed_with(disk, *memory_.master_key));

    // A file is saved first so that the reopened disk has content to be compared, not just an
    // empty table matching another empty table.
    state::testing::put_file(disk, "/b.txt", 3);
    ASSERT_TRUE(run_task(save_disk_state(disk)));
    const auto same_disk = [&](const LoadResult& reopened) {
        ASSERT_TRUE(reopened) << reopened.error().message();
        EXPECT_EQ(reopened->disk_id, disk.disk_id);
        EXPECT_EQ(state::fat_file_paths(reopened->fat), state::fat_file_paths(disk.fat));
        EXPECT_TRUE(std::ranges::equal(reopened->root_key->view(), disk.root_key->view()));
    };
    same_disk(open_named("Lavoro"));
    same_disk(open_existing("Lavoro"));
    // Still a single entry, so the second open_disk call found the disk and did not create
    // another.
    EXPECT_EQ(memory_.catalog().size(), 1u);
}

TEST_F(DiskOpeningTest, CreationStopsAtAKeyMaterialThatCannotBeWritten) {
    memory_.store->fail(BlobStoreOperation::Put, StorageError::offline());
    EXPECT_EQ(open_named("Lavoro"),
              std::unexpected(state::CoreError::from_storage(StorageError::offline())));
    // Exactly one write was tried: after the key material fails, neither the state nor the catalog
    // is attempted.
    EXPECT_EQ(memory_.store->calls(BlobStoreOperation::Put), 1u);
    memory_.store->heal(BlobStoreOperation::Put);
    EXPECT_TRUE(memory_.catalog().empty());
}

TEST_F(DiskOpeningTest, OnlyActiveEntriesAreOpenedAndOnlyOpenDiskCreates) {
    // The disks are created under distinct names and renamed in the catalog afterwards, because
    // creation itself would not allow two live disks with one name.
    const DiskId trashed = created("primo").disk_id;
    const DiskId active = created("secondo").disk_id;
    const DiskId trash_only = created("terzo").disk_id;
    change_entry(trashed, [](state::DiskEntry& entry) {
        entry.name = "doppio";
        entry.deleted_at = 100;
    });
    change_entry(active, [](state::DiskEntry& entry) { entry.name = "doppio"; });
    change_entry(trash_only, [](state::DiskEntry& entry) {
        entry.name = "solo cestino";
        entry.deleted_at = 100;
    });
    // Counted after the setup's own writes, so the comparison further down covers just the opens
    // and refusals in between.
    const std::uint64_t puts = memory_.store->calls(BlobStoreOperation::Put);

    const auto opened = open_named("doppio");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->disk_id, active);
    const auto existing = open_existing("doppio");
    ASSERT_TRUE(existing);
    EXPECT_EQ(existing->disk_id, active);
    const state::CoreError not_found(state::CoreError::Kind::DiskNotFound);
    // Differs from the listed name by one capital letter, so names are matched by exact case.
    EXPECT_EQ(open_existing("Doppio"), std::unexpected(not_found));
    EXPECT_EQ(open_existing("solo cestino"), std::unexpected(not_found));
    EXPECT_EQ(open_existing("mai visto"), std::unexpected(not_found));
    // The same trashed name gives different errors: opening existing disks reports it as not
    // found, while the call that may create reports it as taken.
    EXPECT_EQ(open_named("solo cestino"),
              std::unexpected(state::CoreError(state::CoreError::Kind::DiskExists)));
    EXPECT_EQ(memory_.store->calls(BlobStoreOperation::Put), puts);

    // A name whose only disk is being purged is free again.
    change_entry(trash_only, [](state::DiskEntry& entry) { entry.reclaiming = 200; });
    const auto fresh = open_named("solo cestino");
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->disk_id, trash_only);
    // Three created disks plus the new one: the entry being purged stays listed beside its
    // namesake.
    EXPECT_EQ(memory_.catalog().size(), 4u);
}

TEST_F(DiskOpeningTest, CreationNeverOpensANamesakeAndListsNoSecondDiskOfOneName) {
    const DiskId live = created("vivo").disk_id;
    const DiskId trashed = created("cestinato").disk_id;
    const DiskId purged = created("purgato").disk_id;
    change_entry(trashed, [](state::DiskEntry& entry) { entry.deleted_at = 100; });
    // This entry carries both marks, and the purge mark decides: its name is free, although the
    // trash mark alone would block it, as it does for the entry above.
    change_entry(purged, [](state::DiskEntry& entry) {
        entry.deleted_at = 100;
        entry.reclaiming = 200;
    });
    const state::CoreError exists(state::CoreError::Kind::DiskExists);
    // For the live name this differs from open_disk, which would open the disk; a creation call
    // answers that the name exists.
    for (const char* name : {"vivo", "cestinato"}) {
        EXPECT_EQ(run_disk_task(create_default_disk(space(), name)), std::unexpected(exists))
            << name;
    }
    EXPECT_EQ(memory_.catalog().size(), 3u);

    const auto fresh = run_disk_task(create_default_disk(space(), "purgato"));
    ASSERT_TRUE(fresh) << fresh.error().message();
    const auto entries = memory_.catalog();
    ASSERT_EQ(entries.size(), 4u);
    // The new entry is appended, so it is found after the three older ones at index 3.
    EXPECT_EQ(entries[3].id, fresh->disk_id);
    EXPECT_EQ(entries[3].name, "purgato");
    EXPECT_NE(fresh->disk_id, live);
    EXPECT_NE(fresh->disk_id, purged);
}

TEST_F(DiskOpeningTest, TheDiskKeyMaterialDecidesTheRootKeyOrFailsTheOpen) {
    const DiskId id = created("disco").disk_id;
    const std::string key = state::disk_key_object_key(id);
    // The bytes are saved before the record is removed, so that the same material can be put back
    // near the end of the test.
    const auto material = memory_.store->versions(key).back().bytes;
    ASSERT_TRUE(run_task(memory_.store->remove(key)));

    // A disk made before key material existed: its records are sealed under the master key.
    change_entry(id, [](state::DiskEntry& entry) { entry.name = "vecchio"; });
    // Rebuilds a handle for the same id, keyed with the master key, and saves it over the state
    // written at creation. From here on the state can be read with the master key and not with the
    // disk's own.
    state::OpenDisk old = state::create_disk_handle(state::space_master_key(*memory_.master_key),
                                                    id, memory_.store, {memory_.local}, 4, 2);
    ASSERT_TRUE(run_task(save_disk_state(old)));
    const auto opened = open_existing("vecchio");
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_TRUE(keyed_with(*opened, *memory_.master_key));

    // One byte short of 32 and one byte past it. The state is still sealed under the master key,
    // so falling back to that key would have worked; a record of the wrong length must fail the
    // open all the same.
    for (const std::size_t length : {31u, 33u}) {
        ASSERT_TRUE(run_task(memory_.store->put(key, std::vector<std::uint8_t>(length, 1))));
        const auto refused = open_existing("vecchio");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), state::CoreError::Kind::Other) << length;
    }

    ASSERT_TRUE(run_task(memory_.store->put(key, material)));
    // Shares the master key and records with the fixture's space, but reads of the key material
    // fail. As the state is sealed under the master key, taking the failed read for an absent
    // record would open the disk; the storage error must come through.
    Space unreachable(memory_.master_key,
                      std::make_shared<testing::KeyFailingStore>(
                          memory_.store, BlobStoreOperation::Get, "/dk", StorageError::offline()),
                      memory_.local);
    EXPECT_EQ(run_disk_task(open_existing_disk(unreachable, "vecchio")),
              std::unexpected(state::CoreError::from_storage(StorageError::offline())));
}

TEST_F(DiskOpeningTest, ADiskOnTheDefaultBackEndTakesTheSpacesRedundancy) {
    set_space_default_redundancy(space(), 1, 0);
    state::OpenDisk disk = created("locale");
    EXPECT_EQ(std::pair(disk.data_count, disk.parity_count),
              (std::pair<std::uint8_t, std::uint8_t>(1, 0)));
    // The entry is made to say 4 and 2 while the space says 1 and 0. The reopened disk gets 1 and
    // 0, so for a disk on the default back end the space's setting wins over the entry's.
    change_entry(disk.disk_id, [](state::DiskEntry& entry) { entry.ec = {4, 2}; });

    const auto reopened = open_existing("locale");
    ASSERT_TRUE(reopened);
    EXPECT_EQ(std::pair(reopened->data_count, reopened->parity_count),
              (std::pair<std::uint8_t, std::uint8_t>(1, 0)));
}

TEST_F(DiskOpeningTest, APendingMoveLoadsOverBothListsAndUploadsToItsDestination) {
    memory_.add_storage("a");
    memory_.add_storage("b");
    const auto made = run_disk_task(
        create_disk_entry(space(), "in viaggio", {bucket("a")}, 1, 0, state::DiskMode::Cached));
    ASSERT_TRUE(made) << made.error().message();
    // No move is run: the entry is edited to look like one that was started towards storage b and
    // not finished.
    change_entry(made->disk_id, [](state::DiskEntry& entry) {
        entry.spostamento =
            state::Spostamento{.destinazione = {bucket("b")}, .ec = {1, 0}, .avviato_il = 9};
    });

    const auto disk = open_existing("in viaggio");
    ASSERT_TRUE(disk) << disk.error().message();
    // The present storage comes first and the destination second, so chunks can be found on either
    // side while the move is pending.
    ASSERT_EQ(disk->backends.size(), 2u);
    EXPECT_EQ(disk->backends[0]->id(), "s3:a");
    EXPECT_EQ(disk->backends[1]->id(), "s3:b");
    ASSERT_TRUE(disk->backend_override);
    ASSERT_EQ(disk->backend_override->backends.size(), 1u);
    // The upload target is the same back end that stands in the disk's list, not a second one made
    // for the same storage.
    EXPECT_EQ(disk->backend_override->backends[0], disk->backends[1]);
    EXPECT_EQ(disk->backend_override->data, 1);
    EXPECT_EQ(disk->backend_override->parity, 0);
}

TEST_F(DiskOpeningTest, LocalFoldersComeAtTheNextOpenAndTheirStateIsLaidOver) {
    storage::testing::TempFolder folder;
    set_space_chunk_cache(space(), folder.path() / "chunks", 1000);
    set_space_pending_dir(space(), folder.path() / "pending");
    state::OpenDisk disk = created("con cartelle");
    // The handle returned by creation has no local folders even though the roots are set; they are
    // attached when the disk is opened again.
    EXPECT_FALSE(disk.chunk_cache || disk.local_state);

    auto reopened = open_existing("con cartelle");
    ASSERT_TRUE(reopened);
    ASSERT_TRUE(reopened->chunk_cache && reopened->local_state);
    EXPECT_EQ(reopened->local_state->dir,
              folder.path() / "pending" / state::disk_id_text(disk.disk_id));
    // Kept only locally while the storages cannot be reached.
    reopened->offline = true;
    // With the handle marked offline, saving keeps this change in the local state folder, so the
    // next open can see the file only by laying that state over the stored one.
    state::testing::put_file(*reopened, "/solo-qui", 4);
    ASSERT_TRUE(run_task(save_disk_state(*reopened)));

    const auto again = open_existing("con cartelle");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->local_state_loaded);
    EXPECT_EQ(state::fat_file_paths(again->fat), state::fat_file_paths(reopened->fat));
}

TEST_F(DiskOpeningTest, ACatalogThatCannotBeReadFailsTheOpenAndWritesNothing) {
    memory_.store->fail(BlobStoreOperation::Get, StorageError::offline());
    const auto failure = std::unexpected(state::CoreError::from_storage(StorageError::offline()));
    EXPECT_EQ(open_named("Lavoro"), failure);
    EXPECT_EQ(open_existing("Lavoro"), failure);
    // No write at all: had the unreadable catalog been taken for an empty one, open_disk would
    // have created a new disk and put a fresh catalog over the old.
    EXPECT_EQ(memory_.store->calls(BlobStoreOperation::Put), 0u);
}

}  // namespace
}  // namespace velmora::engine::disk_opening_test
