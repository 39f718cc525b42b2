// A drive save whose store lands over a release another device stored after the save's follow:
// the save takes the release back at once, so the bytes its files name again are uploaded anew
// and the state stored last places every file.

#include <gtest/gtest.h>

#include <functional>
#include <velmora/engine/unreferenced_release.hpp>
#include <velmora/fs/fs_state.hpp>
#include <velmora/mount/disk_saves.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/trash.hpp>
#include <velmora/storage/forwarding_store.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "memory_disk.hpp"
#include "state_writes.hpp"
#include "store_openings.hpp"

namespace velmora::mount::disk_saves_release_test {
namespace {

// Lets another device's release land once armed, right before the next put of the state: after
// the saver's follow, before its store.
class ReleaseBeforeStatePut final : public storage::ForwardingStore {
  public:
    ReleaseBeforeStatePut(std::shared_ptr<storage::BlobStore> inner, std::string state_key)
        : ForwardingStore(std::move(inner)), state_key_(std::move(state_key)) {}

    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        if (key == state_key_ && release) co_await std::exchange(release, nullptr)();
        co_return co_await ForwardingStore::put(key, bytes);
    }

    std::function<Task<void>()> release;

  private:
    std::string state_key_;
};

using testing::opened_from_store;
using testing::reads_back;

// Device A, the mounted one, holds "vecchio.txt" in its trash beside "resta.txt", stored; it
// uploads its writes at once, with a chunk cache or with only the spare one. Device B loaded
// that stored state.
class DriveSaveOverARelease : public ::testing::TestWithParam<bool> {
  protected:
    DriveSaveOverARelease() : a_(fs::fs_state_new(disk_of_a())) {}

    state::OpenDisk disk_of_a() {
        state::OpenDisk disk = testing::memory_disk(racing_);
        if (GetParam()) {
            disk.chunk_cache = std::make_shared<const state::ChunkCache>(
                state::open_chunk_cache(folder_.path() / "chunks", 1 << 20).value());
            disk.stage_through_cache = false;
        } else {
            disk.spare_chunk_cache = state::ChunkCache{folder_.path() / "spare", 1 << 20};
        }
        return disk;
    }

    void SetUp() override {
        testing::write_file(a_, "/vecchio.txt", kTrashed);
        testing::write_file(a_, "/resta.txt", kKept);
        {
            std::lock_guard lock(a_.mutex);
            ASSERT_TRUE(state::fat_remove_path(a_.state.disk, "vecchio.txt", 1000));
        }
        ASSERT_TRUE(save_state(a_, save_lock_, SaveMode::FullState));
        b_.emplace(opened_from_store(memory_, a_.state.disk));
    }

    const std::string kTrashed = testing::noise_text(2000, 11);
    const std::string kKept = testing::noise_text(2000, 12);
    storage::testing::TempFolder folder_;
    std::shared_ptr<storage::MemoryStore> memory_ = std::make_shared<storage::MemoryStore>();
    std::shared_ptr<ReleaseBeforeStatePut> racing_ = std::make_shared<ReleaseBeforeStatePut>(
        memory_, state::state_object_key(testing::memory_disk().disk_id));
    SharedFs a_;
    std::mutex save_lock_;
    std::optional<state::OpenDisk> b_;
};

TEST_P(DriveSaveOverARelease, TakesItBackAndUploadsItsCopiesAnew) {
    testing::write_file(a_, "/copia.txt", kTrashed);  // the trashed file's bytes, written again
    std::uint64_t released = 0;
    racing_->release = [&]() -> Task<void> {
        b_->trash.clear();
        const auto report = co_await engine::release_unreferenced(*b_);
        if (report) released = report->chunks_removed;
    };
    ASSERT_TRUE(save_state(a_, save_lock_, SaveMode::FullState));
    ASSERT_EQ(released, 1U) << "the release did not land inside the save";

    const state::OpenDisk opened = opened_from_store(memory_, a_.state.disk);
    EXPECT_TRUE(reads_back(opened, "copia.txt", kTrashed));
    EXPECT_TRUE(reads_back(opened, "resta.txt", kKept));
}

INSTANTIATE_TEST_SUITE_P(DiskSaves, DriveSaveOverARelease, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithChunkCache"
                                                           : "WithoutChunkCache");
                         });

}  // namespace
}  // namespace velmora::mount::disk_saves_release_test
