// Two devices' drives on one disk, each journaling its saves over the state they both loaded:
// a save that finds the other device's entry where its own would go stores a whole state that
// follows it, so no device's acknowledged save is written over and every opening holds both.

#include <gtest/gtest.h>

#include <velmora/fs/fs_state.hpp>
#include <velmora/mount/disk_saves.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "memory_disk.hpp"
#include "state_writes.hpp"
#include "store_openings.hpp"

namespace velmora::mount::disk_saves_two_devices_test {
namespace {

using testing::opened_from_store;
using testing::reads_back;

// Devices A and B loaded the same stored state; each stages its writes in a chunk cache of its
// own, or stores them at once.
class TwoDrivesJournal : public ::testing::TestWithParam<bool> {
  protected:
    TwoDrivesJournal() : a_(fs::fs_state_new(with_cache(testing::memory_disk(store_), "a"))) {
        EXPECT_TRUE(save_state(a_, a_lock_, SaveMode::FullState));
        b_.emplace(fs::fs_state_new(with_cache(opened_from_store(store_, a_.state.disk), "b")));
    }

    state::OpenDisk with_cache(state::OpenDisk disk, const std::string& name) {
        if (GetParam()) {
            disk.chunk_cache = std::make_shared<const state::ChunkCache>(
                state::open_chunk_cache(folder_.path() / name, 1 << 20).value());
            disk.stage_through_cache = false;
        }
        return disk;
    }

    storage::testing::TempFolder folder_;
    std::shared_ptr<storage::MemoryStore> store_ = std::make_shared<storage::MemoryStore>();
    SharedFs a_;
    std::mutex a_lock_;
    std::optional<SharedFs> b_;
    std::mutex b_lock_;
};

TEST_P(TwoDrivesJournal, NeitherDevicesSaveIsWrittenOver) {
    const std::string first = testing::noise_text(1500, 1);
    const std::string second = testing::noise_text(1500, 2);
    const std::string third = testing::noise_text(1500, 3);
    testing::write_file(a_, "/a.txt", first);
    ASSERT_TRUE(save_state(a_, a_lock_, SaveMode::Journal));
    testing::write_file(*b_, "/b.txt", second);
    ASSERT_TRUE(save_state(*b_, b_lock_, SaveMode::Journal));
    testing::write_file(a_, "/a2.txt", third);
    ASSERT_TRUE(save_state(a_, a_lock_, SaveMode::Journal));

    const state::OpenDisk opened = opened_from_store(store_, a_.state.disk);
    EXPECT_TRUE(reads_back(opened, "a.txt", first));
    EXPECT_TRUE(reads_back(opened, "b.txt", second));
    EXPECT_TRUE(reads_back(opened, "a2.txt", third));
}

INSTANTIATE_TEST_SUITE_P(DiskSaves, TwoDrivesJournal, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithChunkCache"
                                                           : "WithoutChunkCache");
                         });

}  // namespace
}  // namespace velmora::mount::disk_saves_two_devices_test
