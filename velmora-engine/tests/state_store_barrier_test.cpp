// Every whole state stored outside a commit names the fragments put since the last one, so it is
// stored only once the back ends made those puts durable: a local back end leaves them to the
// system's write-back until then, and a power cut would leave the state naming files that never
// reached the disk, with the staged copies already gone.

#include <gtest/gtest.h>

#include <functional>
#include <velmora/engine/disk_format_conversion.hpp>
#include <velmora/engine/publication.hpp>
#include <velmora/engine/snapshots.hpp>
#include <velmora/engine/unreferenced_release.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/forwarding_backend.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "loaded_disk.hpp"

namespace velmora::engine::state_store_barrier_test {
namespace {

using storage::BlobStoreOperation;
using storage::testing::run_task;

// The records a store has taken, save points included.
std::uint64_t records_put(const storage::MemoryStore& store) {
    return store.calls(BlobStoreOperation::Put) + store.calls(BlobStoreOperation::PutCheckpoint);
}

// Notes, at each barrier, how many records the store had taken.
class BarrierNotes final : public storage::ForwardingBackend {
  public:
    explicit BarrierNotes(const storage::MemoryStore& store)
        : ForwardingBackend(std::make_shared<storage::MemoryBackend>("local")), store_(store) {}

    Task<storage::Result<void>> make_puts_durable() override {
        puts_at_barrier.push_back(records_put(store_));
        co_return storage::Result<void>{};
    }

    std::vector<std::uint64_t> puts_at_barrier;

  private:
    const storage::MemoryStore& store_;
};

class StateStoreBarrierTest : public ::testing::Test {
  protected:
    StateStoreBarrierTest() {
        barrier = std::make_shared<BarrierNotes>(stored.store());
        disk.backends = {barrier};
        disk.data_count = 1;
        disk.parity_count = 0;
        auto cache = state::open_chunk_cache(folder.path() / "chunks", 1 << 20);
        EXPECT_TRUE(cache);
        disk.chunk_cache = std::make_shared<const state::ChunkCache>(std::move(*cache));
        EXPECT_TRUE(testing::commit(disk));
    }

    // A written file whose one chunk is staged, as a flush leaves it.
    storage::SealedChunk stage_file(const std::string& path) {
        const std::vector<std::uint8_t> content(3000, 9);
        const auto key = disk.root_key->view();
        storage::SealedChunk sealed = storage::seal_chunk(key, content);
        EXPECT_TRUE(state::cache_put_staged(*disk.chunk_cache, sealed.id, sealed.ciphertext));
        state::FileNode node{.chunks = {storage::make_chunk_ref(content.size(), sealed, key,
                                                                disk.chunk_keys_masked)},
                             .size = content.size(),
                             .completo = true};
        EXPECT_TRUE(disk.fat.fat_update_node(path, std::move(node)));
        return sealed;
    }

    // Runs the operation, which must store a state, and only after a barrier.
    void expect_barrier_before_store(const std::function<bool()>& operation) {
        barrier->puts_at_barrier.clear();
        const std::uint64_t before = records_put(stored.store());
        ASSERT_TRUE(operation());
        ASSERT_GT(records_put(stored.store()), before) << "a state was stored";
        EXPECT_EQ(barrier->puts_at_barrier, std::vector<std::uint64_t>{before});
    }

    storage::testing::TempFolder folder;
    testing::StoredDisk stored;
    state::OpenDisk disk = stored.create();
    std::shared_ptr<BarrierNotes> barrier;
};

TEST_F(StateStoreBarrierTest, APublicationStoresItsStateOnlyOverDurableFragments) {
    const storage::SealedChunk sealed = stage_file("/a");
    expect_barrier_before_store(
        [&] { return run_task(publish_changes(disk, "sync", "sync", 1000)).has_value(); });
    EXPECT_TRUE(disk.placement.contains(sealed.id)) << "the publication uploaded the chunk";
    EXPECT_FALSE(state::cache_contains(*disk.chunk_cache, sealed.id))
        << "the staged copy is gone once the state is stored";
}

TEST_F(StateStoreBarrierTest, ASnapshotAReleaseAndAConversionStoreOnlyOverDurableFragments) {
    expect_barrier_before_store(
        [&] { return run_task(take_snapshot(disk, "prima", 1000)).has_value(); });
    disk.full_state_due = true;
    expect_barrier_before_store([&] { return run_task(release_unreferenced(disk)).has_value(); });
    disk.format_version = 2;
    expect_barrier_before_store([&] { return run_task(fs_convert_disk_format(disk)).has_value(); });
}

}  // namespace
}  // namespace velmora::engine::state_store_barrier_test
