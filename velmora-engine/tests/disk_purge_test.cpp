/*
 * Checks the destruction of disks that have been in the trash for the whole retention time. Each
 * disk is set up with an entry, two records, a fragment on every storage it uses and local
 * folders, and after a purge the helpers count what is left of each. The order seen through the
 * failures is: mark the entry as being purged, remove the records, then the fragments, and drop
 * the folders and the entry once everything before has worked. A failure part way leaves the entry
 * marked, and a catalog that cannot be read stops any removal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <velmora/engine/disk_creation.hpp>
#include <velmora/engine/disk_purge.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/file_io.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "key_failing_store.hpp"
#include "memory_space.hpp"
#include "loaded_disk.hpp"

namespace velmora::engine::disk_purge_test {
namespace {

namespace fs = std::filesystem;
using storage::BlobStoreOperation;
using storage::StorageError;
using storage::testing::run_task;
using testing::bucket;
using testing::MemorySpace;

// Must be larger than the retention, because the tests subtract the retention from it in unsigned
// arithmetic.
constexpr std::uint64_t kNow = 100'000'000;
constexpr std::uint64_t kRetention = kDiskTrashRetentionSecs;
const std::vector<std::uint8_t> kFragment = {1, 2, 3};

class DiskPurgeTest : public ::testing::Test {
  protected:
    // The back ends are kept as well as registered, so that fragments can look into these two
    // directly. A storage added later by a test is not counted there.
    DiskPurgeTest() {
        for (const char* name : {"a", "b"}) backends_.push_back(memory_.add_storage(name));
        set_local_roots(memory_.space());
    }

    // Takes the space as a parameter because one test builds a second space that has to point at
    // the same folders.
    void set_local_roots(Space& space) const {
        set_space_chunk_cache(space, folder_.path() / "chunks", 1000);
        set_space_pending_dir(space, folder_.path() / "pending");
    }

    // A disk on the listed storages, with one fragment on each and its local folders.
    DiskId make_disk(const std::string& name, std::vector<std::string> storages = {"a"}) {
        std::vector<storage::BackendConfig> configs;
        for (const std::string& storage : storages) configs.push_back(bucket(storage));
        auto disk = testing::run_disk_task(
            create_disk_entry(memory_.space(), name, configs, 1, 0, state::DiskMode::Cached));
        EXPECT_TRUE(disk) << disk.error().message();
        for (const auto& backend : disk->backends) put_fragment(*backend, disk->disk_id);
        return disk->disk_id;
    }
    void put_fragment(storage::StorageBackend& backend, const DiskId& id) const {
        // The key starts with the disk's own prefix, the part a purge removes as a whole, so one
        // small object stands for all the disk's data on that storage.
        EXPECT_TRUE(run_task(backend.put(prefix(id) + "obj/f", kFragment)));
    }
    void change_entry(const DiskId& id, const std::function<void(state::DiskEntry&)>& change) {
        auto entries = memory_.catalog();
        change(*std::ranges::find(entries, id, &state::DiskEntry::id));
        memory_.set_catalog(entries);
    }
    void trash(const DiskId& id, std::uint64_t deleted_at) {
        change_entry(id, [&](state::DiskEntry& entry) { entry.deleted_at = deleted_at; });
    }
    std::expected<std::uint64_t, state::CoreError> purge(std::uint64_t now = kNow) {
        return run_task(purge_expired_disks(memory_.space(), now, kRetention));
    }

    static std::string prefix(const DiskId& id) { return "disks/" + state::disk_id_text(id) + "/"; }
    // The pointer leads into entries_, which each call replaces, so a pointer from an earlier call
    // must not be used after a new one. Null means the disk is no longer listed.
    [[nodiscard]] const state::DiskEntry* entry_of(const DiskId& id) {
        entries_ = memory_.catalog();
        const auto found = std::ranges::find(entries_, id, &state::DiskEntry::id);
        return found == entries_.end() ? nullptr : &*found;
    }
    // How many of its key material and state the record store holds.
    [[nodiscard]] std::size_t records(const DiskId& id) const {
        std::size_t count = 0;
        for (const std::string& key :
             {state::disk_key_object_key(id), state::state_object_key(id)}) {
            if (!memory_.store->versions(key).empty()) ++count;
        }
        return count;
    }
    [[nodiscard]] std::size_t fragments(const DiskId& id) const {
        std::size_t count = 0;
        for (const auto& backend : backends_) count += run_task(backend->list(prefix(id)))->size();
        return count;
    }
    // Requires both folders, while has_no_folders requires neither. The two are not opposites:
    // with one folder left both give false, so a half-done removal fails either expectation.
    [[nodiscard]] bool has_folders(const DiskId& id) const {
        return fs::exists(folder_.path() / "chunks" / state::disk_id_text(id)) &&
               fs::exists(folder_.path() / "pending" / state::disk_id_text(id));
    }
    [[nodiscard]] bool has_no_folders(const DiskId& id) const {
        return !fs::exists(folder_.path() / "chunks" / state::disk_id_text(id)) &&
               !fs::exists(folder_.path() / "pending" / state::disk_id_text(id));
    }
    // Expects a single fragment, so it fits disks made on one storage.
    void expect_untouched(const DiskId& id) {
        EXPECT_TRUE(entry_of(id) && !entry_of(id)->reclaiming);
        EXPECT_EQ(records(id), 2u);
        EXPECT_EQ(fragments(id), 1u);
        EXPECT_TRUE(has_folders(id));
    }
    void expect_destroyed(const DiskId& id) {
        EXPECT_FALSE(entry_of(id));
        EXPECT_EQ(records(id), 0u);
        EXPECT_EQ(fragments(id), 0u);
        EXPECT_TRUE(has_no_folders(id));
    }

    storage::testing::TempFolder folder_;
    MemorySpace memory_;
    std::vector<std::shared_ptr<storage::StorageBackend>> backends_;
    std::vector<state::DiskEntry> entries_;
};

TEST_F(DiskPurgeTest, OnlyDisksInTheTrashForTheWholeRetentionAreDestroyed) {
    const DiskId at_retention = make_disk("scaduto");
    const DiskId a_second_short = make_disk("quasi");
    const DiskId overflowing = make_disk("lontano");
    const DiskId active_twin = make_disk("attivo");
    const DiskId expired_twin = make_disk("altro");
    const DiskId recent_twin = make_disk("recente");
    // The age is exactly the retention, which already counts as expired; the next disk is one
    // second younger and must stay.
    trash(at_retention, kNow - kRetention);
    trash(a_second_short, kNow - kRetention + 1);
    // A deletion time far in the future. Adding the retention to it would wrap around to the
    // retention minus 6, which looks long past at kNow, so the comparison has to be done without
    // overflow.
    trash(overflowing, std::numeric_limits<std::uint64_t>::max() - 5);
    // Two trashed disks and an active one share a name; the recent one comes first.
    change_entry(recent_twin, [](state::DiskEntry& entry) {
        entry.name = "condiviso";
        entry.deleted_at = kNow - 10;
    });
    auto entries = memory_.catalog();
    // Moves the last entry, the recent twin, to the front. A purge that looked its victims up by
    // name would then hit this one or the active twin instead of the expired one.
    std::ranges::rotate(entries, entries.end() - 1);
    memory_.set_catalog(entries);
    change_entry(active_twin, [](state::DiskEntry& entry) { entry.name = "condiviso"; });
    change_entry(expired_twin, [](state::DiskEntry& entry) {
        entry.name = "condiviso";
        entry.deleted_at = 1;
    });
    // Changes kept nowhere else do not save a disk that is destroyed.
    ASSERT_FALSE(storage::write_file(
        folder_.path() / "pending" / state::disk_id_text(at_retention) / "unpublished", {}));

    // At time 0 each trashed disk has a deletion time in the future. For the one deleted at 1, a
    // plain 0 - 1 would wrap to a huge age, so a result of zero shows that this case is caught.
    EXPECT_EQ(purge(0), 0u);
    EXPECT_EQ(purge(), 2u);

    expect_destroyed(at_retention);
    expect_destroyed(expired_twin);
    for (const DiskId& kept : {a_second_short, overflowing, active_twin, recent_twin}) {
        expect_untouched(kept);
    }
}

TEST_F(DiskPurgeTest, APendingMovesDestinationLosesItsFragmentsToo) {
    const DiskId moving = make_disk("in viaggio");
    // The disk was created on storage a alone; this plays the part of what a move has already
    // copied to b. The entry names b just in its pending move, so the purge has to read that list
    // too.
    put_fragment(*backends_[1], moving);
    change_entry(moving, [](state::DiskEntry& entry) {
        entry.deleted_at = 1;
        entry.spostamento.emplace(
            state::Spostamento{.destinazione = {bucket("b")}, .ec = {1, 0}, .avviato_il = 1});
    });

    EXPECT_EQ(purge(), 1u);
    expect_destroyed(moving);
}

TEST_F(DiskPurgeTest, ABackEndThatCannotBeReachedLeavesTheDiskBeingPurged) {
    // Only the removal by prefix fails. Writing and listing still work, so make_disk can place a
    // fragment here and the test can see it afterwards.
    auto unreachable = std::make_shared<storage::FaultyBackend>(
        std::make_shared<storage::MemoryBackend>("s3:offline"));
    unreachable->add_fault(storage::BackendOperation::RemovePrefix,
                           storage::Fault::fail(StorageError::offline()));
    memory_.add_storage("offline", unreachable);
    // The failing storage is listed first, so an empty b afterwards shows that the purge went on
    // past the failure.
    const DiskId stuck = make_disk("bloccato", {"offline", "b"});
    const DiskId done = make_disk("finito");
    trash(stuck, 1);
    trash(done, 1);

    // The count covers disks destroyed completely; the one left half done is not in it.
    EXPECT_EQ(purge(), 1u);

    const state::DiskEntry* entry = entry_of(stuck);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->reclaiming, kNow);
    EXPECT_EQ(records(stuck), 0u);
    EXPECT_EQ(fragments(stuck), 0u);  // every back end was asked
    EXPECT_EQ(run_task(unreachable->list(prefix(stuck)))->size(), 1u);
    // The folders and the entry stay until every back end has been emptied.
    EXPECT_TRUE(has_folders(stuck));
    expect_destroyed(done);
    // Being purged, it is not taken up again here.
    EXPECT_EQ(purge(), 0u);
}

// The mark comes first: the disk is never back in the trash with part of its records gone.
TEST_F(DiskPurgeTest, RecordsThatCannotBeRemovedLeaveTheDiskBeingPurged) {
    const DiskId kept = make_disk("trattenuto");
    trash(kept, 1);
    memory_.store->fail(BlobStoreOperation::RemovePrefix, StorageError::backend("negato"));

    EXPECT_EQ(purge(), 0u);
    memory_.store->heal(BlobStoreOperation::RemovePrefix);
    // The mark was written even though the next step failed, which fixes the order: first the
    // entry, then the records.
    EXPECT_TRUE(entry_of(kept) && entry_of(kept)->reclaiming == kNow);
    EXPECT_EQ(records(kept), 2u);
    // The fragment is untouched as well, so back ends are not emptied while the records are still
    // there.
    EXPECT_EQ(fragments(kept), 1u);
}

TEST_F(DiskPurgeTest, AnUnreadableCatalogRemovesNothing) {
    const DiskId expired = make_disk("scaduto");
    trash(expired, 1);
    // A folder no catalog entry belongs to. Without a readable catalog nobody can tell an orphan
    // from a live disk's folder, so it has to survive both runs below.
    const fs::path orphan = folder_.path() / "pending" / std::string(32, 'f');
    fs::create_directories(orphan);

    memory_.store->fail(BlobStoreOperation::Get, StorageError::offline());
    EXPECT_EQ(purge(), std::unexpected(state::CoreError::from_storage(StorageError::offline())));
    memory_.store->heal(BlobStoreOperation::Get);

    // The catalog reads at the start, then no more.
    Space flaky(memory_.master_key,
                std::make_shared<testing::KeyFailingStore>(memory_.store, BlobStoreOperation::Get,
                                                           "catalog", StorageError::offline(), 1),
                memory_.local);
    // The second space needs the same factory and the same roots; otherwise the untouched
    // fragments and folders below would prove nothing, as it could not have reached them.
    set_space_backend_factory(flaky, memory_.space().backend_factory());
    set_local_roots(flaky);
    EXPECT_EQ(run_task(purge_expired_disks(flaky, kNow, kRetention)), 0u);

    EXPECT_EQ(records(expired), 2u);
    EXPECT_EQ(fragments(expired), 1u);
    EXPECT_TRUE(has_folders(expired));
    EXPECT_TRUE(fs::exists(orphan));
}

}  // namespace
}  // namespace velmora::engine::disk_purge_test
