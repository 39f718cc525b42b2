/*
 * Runs a disk through real local stores in one folder: content is cut, sealed, split into
 * fragments, committed, then loaded again and compared byte by byte. write_file and read_file are
 * the two ends of that path, and written_ keeps the expected content of each file between them.
 * create_disk must come first, because it stores the key material that a reload needs and sets the
 * matching root key on the handle. A second test checks that releasing unreferenced chunks leaves
 * the records in the shared folder alone.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <velmora/engine/unreferenced_release.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/disk_keys.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/chunker.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "loaded_disk.hpp"

namespace velmora::engine::disk_end_to_end_test {
namespace {

using storage::testing::run_task;

// The same seed gives the same bytes on each run and platform, because the standard fixes the
// output of mt19937. The low 8 bits of each number are kept.
std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// A disk of the local data space: its records and fragments in one folder, as a run keeps them.
class DiskEndToEndTest : public ::testing::Test {
  protected:
    // A constructor cannot use ASSERT macros, which return from the function, so failures here are
    // reported with EXPECT.
    DiskEndToEndTest() {
        id_.bytes.fill(0x5d);
        auto stores = storage::open_local_backend(folder_.path());
        EXPECT_TRUE(stores);
        space_ = std::move(*stores);
    }

    // Builds the handle directly with 2 data and 1 parity fragments on a single back end, a
    // redundancy for which disk creation asks more back ends. Fragments of a chunk therefore share
    // one folder.
    state::OpenDisk create_disk() {
        state::OpenDisk disk = state::create_disk_handle(state::space_master_key(master_), id_,
                                                         space_.store, {space_.backend}, 2, 1);
        // The bytes stored as key material and those that set the root key must be the same, or a
        // disk loaded from the folder would derive another key and could not open its records.
        const std::vector<std::uint8_t> material = random_bytes(32, 1);
        EXPECT_TRUE(run_task(space_.store->put(state::disk_key_object_key(id_), material)));
        state::set_disk_root_key(disk, master_, state::DiskKeyMaterial(material.data(), 32));
        return disk;
    }

    // The content cut, sealed and placed as the engine stages a file, then linked at `path`.
    void write_file(state::OpenDisk& disk, const std::string& path,
                    std::vector<std::uint8_t> content) {
        const auto key = disk.root_key->view();
        const storage::UploadTarget target{disk.backends, disk.data_count, disk.parity_count};
        state::FileNode node{.chunks = {}, .size = content.size(), .completo = true};
        for (const storage::CutPoint& cut :
             storage::chunk_cut_points(content, state::chunker_params(disk))) {
            // A view into content, which is why content is moved away only after the loop.
            const auto piece = std::span(content).subspan(cut.offset, cut.length);
            const storage::SealedChunk sealed = storage::seal_chunk(key, piece);
            // The reference is added even when the chunk is already placed: the file needs each of
            // its pieces in order, while the fragments are stored once.
            node.chunks.push_back(
                storage::make_chunk_ref(cut.length, sealed, key, disk.chunk_keys_masked));
            if (disk.placement.contains(sealed.id)) continue;
            auto placed = run_task(storage::put_chunk_fragments(
                target, state::disk_id_text(disk.disk_id), sealed.ciphertext, sealed.id));
            // ASSERT returns from this helper only. The calling test continues, with the failure
            // recorded.
            ASSERT_TRUE(placed) << placed.error().message();
            // A new placement goes into both the map and the list of placements since the last
            // seal, so that the next commit can include it.
            disk.placement.emplace(sealed.id, std::move(*placed));
            disk.placements_since_seal.push_back(sealed.id);
        }
        // The node is linked after its chunks are placed, so the tree does not name a chunk
        // without a placement.
        ASSERT_TRUE(disk.fat.fat_update_node(path, std::move(node)));
        // Writing a path again replaces the expected content, so comparisons are with the latest
        // version.
        written_[path] = std::move(content);
    }

    // Every byte of the file, fetched from its fragments and opened chunk by chunk.
    std::vector<std::uint8_t> read_file(const state::OpenDisk& disk, const std::string& path) {
        const auto node = disk.fat.resolve_path_node(path);
        EXPECT_TRUE(node);
        std::vector<std::uint8_t> content;
        // Chunks are joined in the order of the node's list, which is the order in which
        // write_file cut them.
        for (const storage::ChunkRef& ref : (*node)->chunks) {
            auto ciphertext =
                run_task(storage::get_chunk_fragments(disk.backends, disk.placement.at(ref.id)));
            EXPECT_TRUE(ciphertext);
            // The key comes from the reference and the root key of the disk passed in, so a
            // reloaded disk is read with what it loaded itself.
            const auto key =
                storage::chunk_ref_key(ref, disk.root_key->view(), disk.chunk_keys_masked);
            const auto plain = storage::open_chunk(key, *ciphertext, ref.commitment, ref.nonce);
            EXPECT_TRUE(plain);
            content.insert(content.end(), plain->begin(), plain->end());
        }
        return content;
    }

    // Declared first and destroyed last, so the folder is still there while the stores over it are
    // closed.
    storage::testing::TempFolder folder_;
    storage::LocalSpaceStores space_;
    crypto::LockedKey master_ = state::testing::filled_key(0x42);
    DiskId id_;
    std::map<std::string, std::vector<std::uint8_t>> written_;
};

TEST_F(DiskEndToEndTest, SeventyCommitsReloadFromTheFolderWithEveryByte) {
    state::OpenDisk disk = create_disk();
    ASSERT_TRUE(disk.fat.fat_create_at_path("dir"));
    write_file(disk, "big.bin", random_bytes(5 << 20, 2));
    ASSERT_TRUE(testing::commit(disk));
    // With the commit before the loop this makes 70. Commits 1 to 64 are deltas, 65 is the full
    // state that empties the journal, and 66 to 69 are the four deltas left.
    for (std::uint32_t i = 1; i < 70; ++i) {
        write_file(disk, "dir/file-" + std::to_string(i), random_bytes(1000 * i, 100 + i));
        // Replaces the 3000 bytes of file-3 with 300000 in the same commit that adds file-40, so a
        // rewritten file also has to survive the reload.
        if (i == 40) write_file(disk, "dir/file-3", random_bytes(300000, 7));
        ASSERT_TRUE(testing::commit(disk)) << "commit " << i;
    }
    // The first full state, 64 deltas, a full state, then four more deltas.
    EXPECT_EQ(disk.journal_counter, 4u);
    EXPECT_EQ(disk.journal_generation, 2u);

    // New stores over the same folder, so the loaded disk depends on what was written there and
    // not on objects the first disk still holds.
    auto reopened = storage::open_local_backend(folder_.path());
    ASSERT_TRUE(reopened);
    auto loaded = testing::load_disk(state::space_master_key(master_), id_, reopened->store,
                                     {reopened->backend});
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->journal_counter, 4u);
    EXPECT_EQ(state::testing::persistent(*loaded), state::testing::persistent(disk));
    // More than two chunks shows that the 5 MiB file was really cut, so reading it back checks the
    // joining too.
    EXPECT_GT(loaded->fat.resolve_path_node("big.bin").value()->chunks.size(), 2u);
    for (const auto& [path, content] : written_) {
        EXPECT_EQ(read_file(*loaded, path), content) << path;
    }
}

// The back end and the record store share the folder: a damaged placement must not reach the
// records through it.
TEST_F(DiskEndToEndTest, SweepDeletesNoRecordThatACraftedPlacementNames) {
    state::OpenDisk disk = create_disk();
    write_file(disk, "kept.bin", random_bytes(3000, 3));
    ASSERT_TRUE(testing::commit(disk));
    const std::vector<std::uint8_t> record = random_bytes(40, 4);
    ASSERT_TRUE(run_task(space_.store->put("account", record)));
    ASSERT_TRUE(run_task(space_.store->put("catalog", record)));

    // Copied from a real placement, so it differs only in its fragment list. The real object key
    // is kept for the check at the end.
    storage::PlacementEntry crafted = disk.placement.begin()->second;
    const std::string real_key = crafted.fragments.front().object_key;
    crafted.fragments = {};
    // As file paths the three keys lead to two records: "./catalog" is catalog, and
    // "disks/../account" is account. Comparing the key text with record names would miss the last
    // two spellings.
    for (const char* key : {"account", "./catalog", "disks/../account"}) {
        storage::FragmentLoc fragment;
        fragment.backend = space_.backend->id();
        fragment.object_key = key;
        crafted.fragments.push_back(fragment);
    }
    Hash unreferenced;
    unreferenced.bytes.fill(0xab);
    // No file refers to this id, so the release must treat its placement as one to drop.
    disk.placement.emplace(unreferenced, crafted);

    ASSERT_TRUE(run_task(release_unreferenced(disk)));
    // The entry leaves the map although none of its named objects may be deleted, while the
    // fragments of the file still in the tree stay readable.
    EXPECT_FALSE(disk.placement.contains(unreferenced));
    EXPECT_EQ(run_task(space_.store->get("account")), record);
    EXPECT_EQ(run_task(space_.store->get("catalog")), record);
    EXPECT_TRUE(run_task(space_.backend->get(real_key)));
    EXPECT_EQ(read_file(disk, "kept.bin"), written_.at("kept.bin"));
}

}  // namespace
}  // namespace velmora::engine::disk_end_to_end_test
