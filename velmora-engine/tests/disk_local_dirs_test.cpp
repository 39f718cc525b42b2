/*
 * Exercises the code that gives an opened disk its folders on this machine, a chunk cache and a
 * place for pending state, and the code that later takes them away. A space is first given its
 * root folders and offline flag, then a disk handle is attached, and the tests look at both the
 * handle and the real folders on disk. Folder names come from the id text under each root, so
 * handles, catalog entries and paths are tied together by one seed byte. Clean-up is tried in two
 * forms: a sweep against a catalog, which spares data that has no other copy, and the removal of
 * one disk, which spares nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <velmora/engine/disk_local_dirs.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/storage/file_io.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "memory_space.hpp"
#include "test_space.hpp"

namespace velmora::engine::disk_local_dirs_test {
namespace {

namespace fs = std::filesystem;
using state::testing::disk_entry;
using testing::MemorySpace;

class DiskLocalDirsTest : public ::testing::Test {
  protected:
    DiskLocalDirsTest() {
        set_space_chunk_cache(memory_.space(), chunks_, 1000);
        set_space_pending_dir(memory_.space(), pending_);
    }

    // The id is the seed byte repeated, and it must equal the id that disk_entry makes from the
    // same seed, because cache_of and pending_of name the expected folders through disk_entry.
    [[nodiscard]] state::OpenDisk disk(std::uint8_t id_seed) const {
        DiskId id;
        id.bytes.fill(id_seed);
        return state::create_disk_handle(crypto::random_locked_key(), id, memory_.store, {}, 1, 0);
    }
    [[nodiscard]] fs::path cache_of(std::uint8_t id_seed) const {
        return chunks_ / state::disk_id_text(disk_entry("", id_seed).id);
    }
    [[nodiscard]] fs::path pending_of(std::uint8_t id_seed) const {
        return pending_ / state::disk_id_text(disk_entry("", id_seed).id);
    }
    // Both folders of the disk, as attaching makes them.
    void make_folders(std::uint8_t id_seed) {
        state::OpenDisk made = disk(id_seed);
        attach_disk_local_dirs(memory_.space(), made, state::DiskMode::Cached);
        // A failed assertion here returns from this helper alone; the calling test goes on.
        ASSERT_TRUE(made.chunk_cache && made.local_state);
    }
    // write_file gives back a value that is false on success, hence the inverted assertion.
    static void touch(const fs::path& file) { ASSERT_FALSE(storage::write_file(file, {})); }

    // Members are built in this order and the two roots are derived from the folder's path, so the
    // folder has to stay declared before them.
    storage::testing::TempFolder folder_;
    fs::path chunks_ = folder_.path() / "chunks";
    fs::path pending_ = folder_.path() / "pending";
    MemorySpace memory_;
};

TEST_F(DiskLocalDirsTest, ACachedDiskGetsBothFoldersAndTheSpacesOfflineFlag) {
    // The flag has to be set before attaching, since attaching is the step that hands it to the
    // handle.
    set_space_offline(memory_.space(), true);
    state::OpenDisk cached = disk(1);
    attach_disk_local_dirs(memory_.space(), cached, state::DiskMode::Cached);

    ASSERT_TRUE(cached.chunk_cache);
    EXPECT_EQ(cached.chunk_cache->dir, cache_of(1));
    EXPECT_EQ(cached.chunk_cache->budget, 1000u);
    EXPECT_TRUE(fs::is_directory(cache_of(1) / "pins"));
    EXPECT_TRUE(fs::is_directory(cache_of(1) / "staging"));
    ASSERT_TRUE(cached.local_state);
    EXPECT_EQ(cached.local_state->dir, pending_of(1));
    EXPECT_TRUE(fs::is_directory(pending_of(1)));
    EXPECT_TRUE(cached.offline);

    // The space is still offline here, yet an ephemeral disk does not take over even that flag,
    // and no folder is made for it.
    state::OpenDisk ephemeral = disk(2);
    attach_disk_local_dirs(memory_.space(), ephemeral, state::DiskMode::Ephemeral);
    EXPECT_FALSE(ephemeral.chunk_cache || ephemeral.local_state || ephemeral.offline);
    EXPECT_FALSE(fs::exists(cache_of(2)) || fs::exists(pending_of(2)));
}

TEST_F(DiskLocalDirsTest, ASpaceWithoutRootsOnlyHandsOnItsOfflineFlag) {
    // The handle still comes from the fixture's store; what counts is the space passed to the
    // attach call, and this one has neither root.
    MemorySpace bare;
    set_space_offline(bare.space(), true);
    state::OpenDisk cached = disk(1);
    attach_disk_local_dirs(bare.space(), cached, state::DiskMode::Cached);
    EXPECT_FALSE(cached.chunk_cache || cached.local_state);
    EXPECT_TRUE(cached.offline);
}

// A space with a staging root in place of a chunk-cache root (the local space) gives its disks
// only the place of a spare cache; one that an earlier use left holding staged chunks is opened
// at once for the drain, and kept, with those chunks, when the disk has left the catalog.
TEST_F(DiskLocalDirsTest, AStagingRootHoldsOnlyWhatTheStoragesRefused) {
    MemorySpace local;
    const fs::path staging = folder_.path() / "staging-root";
    set_space_staging_dir(local.space(), staging);
    const auto spare_of = [&](std::uint8_t seed) {
        return staging / state::disk_id_text(disk_entry("", seed).id);
    };

    state::OpenDisk fresh = disk(1);
    attach_disk_local_dirs(local.space(), fresh, state::DiskMode::Cached);
    EXPECT_FALSE(fresh.chunk_cache || fresh.local_state);
    ASSERT_TRUE(fresh.spare_chunk_cache);
    EXPECT_EQ(fresh.spare_chunk_cache->dir, spare_of(1));
    EXPECT_FALSE(fs::exists(staging)) << "nothing is made before an upload fails";

    // Disks 2 and 3 get the same folder layout and differ in one file, so whatever happens
    // differently to them below is caused by that staged chunk.
    for (const std::uint8_t seed : {2, 3}) {
        fs::create_directories(spare_of(seed) / "staging");
        fs::create_directories(spare_of(seed) / "pins");
    }
    // The file is empty: its presence among the staged chunks is enough to have the cache opened
    // and kept.
    touch(spare_of(2) / "staging" / std::string(64, 'a'));
    state::OpenDisk refused = disk(2);
    attach_disk_local_dirs(local.space(), refused, state::DiskMode::Cached);
    ASSERT_TRUE(refused.chunk_cache);
    EXPECT_EQ(refused.chunk_cache->dir, spare_of(2));
    EXPECT_FALSE(refused.stage_through_cache) << "it goes on uploading at once";

    // An empty catalog makes both folders orphans. Folder 3 has nothing staged and goes; folder 2
    // stays because its chunk may exist nowhere else.
    remove_orphan_disk_dirs(local.space(), std::vector<state::DiskEntry>{});
    EXPECT_TRUE(fs::exists(spare_of(2) / "staging" / std::string(64, 'a')));
    EXPECT_FALSE(fs::exists(spare_of(3)));
    // Naming the disk outright overrides that protection, so the staged chunk goes with the
    // folder.
    remove_disk_local_dirs(local.space(), disk_entry("", 2).id);
    EXPECT_FALSE(fs::exists(spare_of(2)));
}

TEST_F(DiskLocalDirsTest, AFileInPlaceOfTheCacheFolderLeavesTheDiskWithoutACache) {
    // No disk has been attached yet, so the root is made by hand before a plain file takes the
    // cache folder's place.
    fs::create_directories(chunks_);
    touch(cache_of(1));
    state::OpenDisk cached = disk(1);
    attach_disk_local_dirs(memory_.space(), cached, state::DiskMode::Cached);
    EXPECT_FALSE(cached.chunk_cache);
    EXPECT_TRUE(cached.local_state);
    EXPECT_TRUE(fs::is_regular_file(cache_of(1)));
}

TEST_F(DiskLocalDirsTest, OrphanFoldersGoUnlessTheyHoldChangesKeptNowhereElse) {
    state::DiskEntry trashed = disk_entry("cestinato", 2);
    trashed.deleted_at = 5;
    state::DiskEntry reclaiming = disk_entry("in purga", 3);
    reclaiming.reclaiming = 6;
    // Seeds 1 to 3 will be listed in the catalog, as active, trashed and being purged; 4 to 8 will
    // not. Disk 8 gets no files at all and shows what happens to a bare orphan.
    for (std::uint8_t seed = 1; seed <= 8; ++seed) make_folders(seed);
    touch(pending_of(4) / "state");
    touch(pending_of(5) / "unpublished");
    touch(cache_of(6) / "staging" / std::string(64, 'a'));
    touch(cache_of(7) / "pins" / std::string(64, 'b'));  // pinned only: a copy, nothing more
    fs::create_directories(chunks_ / "non-un-disco");
    touch(pending_ / "un-file");
    // The bytes 0xff and 0xfe cannot occur in UTF-8, so this name cannot be turned into text as a
    // disk id; the sweep has to step over it without failing.
    const fs::path not_utf8 = chunks_ / std::string("\xff\xfe");
    fs::create_directories(not_utf8);

    remove_orphan_disk_dirs(memory_.space(), std::vector<state::DiskEntry>{disk_entry("attivo", 1),
                                                                           trashed, reclaiming});

    // Both folders stay even where one of them holds the data: disk 4 has a file under pending
    // alone, and its cache folder is kept as well.
    for (const std::uint8_t kept : {1, 2, 3, 4, 5, 6}) {
        EXPECT_TRUE(fs::exists(cache_of(kept)) && fs::exists(pending_of(kept))) << int{kept};
    }
    for (const std::uint8_t removed : {7, 8}) {
        EXPECT_FALSE(fs::exists(cache_of(removed)) || fs::exists(pending_of(removed)))
            << int{removed};
    }
    // Under a root, a folder whose name is no disk id is swept away, while a plain file is left
    // alone.
    EXPECT_FALSE(fs::exists(chunks_ / "non-un-disco"));
    EXPECT_TRUE(fs::exists(pending_ / "un-file"));
    EXPECT_TRUE(fs::exists(not_utf8));
}

TEST_F(DiskLocalDirsTest, RemovingOneDisksFoldersTakesWhateverTheyHold) {
    make_folders(1);
    make_folders(2);
    touch(pending_of(1) / "state");

    remove_disk_local_dirs(memory_.space(), disk_entry("", 1).id);
    remove_disk_local_dirs(memory_.space(), disk_entry("", 9).id);  // never had folders

    EXPECT_FALSE(fs::exists(cache_of(1)) || fs::exists(pending_of(1)));
    EXPECT_TRUE(fs::exists(cache_of(2)) && fs::exists(pending_of(2)));
}

}  // namespace
}  // namespace velmora::engine::disk_local_dirs_test
