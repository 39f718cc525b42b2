// Every whole state stored outside a commit names the fragments put since the last one, so it is
// stored only once the back ends made those puts durable: a local back end leaves them to the
// system's write-back until then, and a power cut would leave the state naming files that never
// reached the disk, with the staged copies already gone.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>
#include <vector>
#include <velmora/engine/disk_format_conversion.hpp>
#include <velmora/engine/publication.hpp>
#include <velmora/engine/snapshots.hpp>
#include <velmora/engine/unreferenced_release.hpp>
#include <velmora/state/local_state_dir.hpp>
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
        EXPECT_TRUE(testing::commit(disk));
    }

    // Runs the operation, which must store a state, and only after a barrier.
    void expect_barrier_before_store(const std::function<bool()>& operation) {
        barrier->puts_at_barrier.clear();
        const std::uint64_t before = records_put(stored.store());
        ASSERT_TRUE(operation());
        ASSERT_GT(records_put(stored.store()), before) << "a state was stored";
        EXPECT_EQ(barrier->puts_at_barrier, std::vector<std::uint64_t>{before});
    }

    testing::StoredDisk stored;
    state::OpenDisk disk = stored.create();
    std::shared_ptr<BarrierNotes> barrier;
};

TEST_F(StateStoreBarrierTest, EveryWholeStateOutsideACommitIsStoredOnlyOverDurableFragments) {
    expect_barrier_before_store(
        [&] { return run_task(publish_changes(disk, "sync", "sync", 1000)).has_value(); });
    expect_barrier_before_store(
        [&] { return run_task(take_snapshot(disk, "prima", 1000)).has_value(); });
    disk.full_state_due = true;
    expect_barrier_before_store([&] { return run_task(release_unreferenced(disk)).has_value(); });
    disk.format_version = 2;
    expect_barrier_before_store([&] { return run_task(fs_convert_disk_format(disk)).has_value(); });
}

// Notes, at each barrier, whether the local state file was there.
class LocalStateNotes final : public storage::ForwardingBackend {
  public:
    explicit LocalStateNotes(std::filesystem::path state_file)
        : ForwardingBackend(std::make_shared<storage::MemoryBackend>("local")),
          state_file_(std::move(state_file)) {}

    Task<storage::Result<void>> make_puts_durable() override {
        kept_at_barrier.push_back(std::filesystem::exists(state_file_));
        co_return storage::Result<void>{};
    }

    std::vector<bool> kept_at_barrier;

  private:
    std::filesystem::path state_file_;
};

// Offline, a disk keeps its whole state in its local folder, and its next opening trusts the
// placements it names and lets go of their staged copies: the fragments must be durable first.
TEST(LocalStateBarrier, AStateKeptLocallyWhileOfflineIsWrittenOnlyOverDurableFragments) {
    testing::StoredDisk stored;
    state::OpenDisk disk = stored.create();
    const storage::testing::TempFolder folder;
    const auto barrier = std::make_shared<LocalStateNotes>(folder.path() / "state");
    disk.backends = {barrier};
    disk.data_count = 1;
    disk.parity_count = 0;
    ASSERT_TRUE(testing::commit(disk));
    disk.local_state = std::make_shared<state::LocalStateDir>(state::LocalStateDir{folder.path()});
    disk.offline = true;
    const std::pair<const char*, std::function<bool()>> operations[] = {
        {"commit", [&] { return testing::commit(disk).has_value(); }},
        {"snapshot", [&] { return run_task(take_snapshot(disk, "prima", 1000)).has_value(); }},
        {"release", [&] { return run_task(release_unreferenced(disk)).has_value(); }},
    };
    std::uint8_t seed = 1;
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        std::filesystem::remove(folder.path() / "state");
        barrier->kept_at_barrier.clear();
        state::testing::put_file(disk, "f" + std::to_string(seed), seed);
        ++seed;
        ASSERT_TRUE(operation());
        EXPECT_TRUE(state::state_file_exists(*disk.local_state));
        EXPECT_EQ(barrier->kept_at_barrier, std::vector<bool>{false});
    }
}

}  // namespace
}  // namespace velmora::engine::state_store_barrier_test
