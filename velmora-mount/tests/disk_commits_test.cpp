// fsync as a commit: the saves the drive's Flush waits for, grouped for callers that arrive
// together, with the back ends' barrier before the state is stored and every failure on the way
// answered to the caller.

#include "disk_commits.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <velmora/fs/fs_state.hpp>
#include <velmora/mount/drive_volume.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/state/local_state_dir.hpp>
#include <velmora/storage/forwarding_backend.hpp>
#include <velmora/storage/forwarding_store.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/winfsp/access_mask.hpp>
#include <velmora/winfsp/in_process_dispatcher.hpp>

#include "drive_callbacks.hpp"
#include "memory_disk.hpp"
#include "state_writes.hpp"

namespace velmora::mount::disk_commits_test {
namespace {

using namespace std::chrono_literals;

// Until the condition holds, for at most 20 s.
template <class Condition>
bool eventually(Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A save whose first run is held until released and fails; later runs store. Each run notes how
// many changes were made before it began.
class HeldFirstSave {
  public:
    SaveResult operator()() {
        std::unique_lock lock(mutex_);
        covered_.push_back(changes_);
        changed_.notify_all();
        if (covered_.size() > 1) return {};
        changed_.wait(lock, [&] { return released_; });
        return std::unexpected(std::string("archivio irraggiungibile"));
    }

    void change() {
        std::lock_guard lock(mutex_);
        ++changes_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool wait_until_saving() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return !covered_.empty(); });
    }
    std::vector<int> covered() {
        std::lock_guard lock(mutex_);
        return covered_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int changes_ = 0;
    bool released_ = false;
    std::vector<int> covered_;
};

TEST(DiskCommitsTest, CallersArrivingDuringASaveShareTheNextOneAndGetItsAnswer) {
    HeldFirstSave save;
    DiskCommits commits([&] { return save(); });
    SaveResult first;
    std::thread first_caller([&] {
        save.change();
        first = commits.commit();
    });
    ASSERT_TRUE(save.wait_until_saving());

    constexpr int kLater = 6;
    std::vector<SaveResult> later(kLater);
    std::vector<std::thread> later_callers;
    for (int i = 0; i < kLater; ++i) {
        later_callers.emplace_back([&, i] {
            save.change();
            later[i] = commits.commit();
        });
    }
    ASSERT_TRUE(eventually([&] { return commits.callers_waiting() == kLater; }));
    save.release();
    first_caller.join();
    for (auto& caller : later_callers) caller.join();

    // The held save began before the later changes: its failure is the first caller's alone,
    // and one more save holds every change.
    EXPECT_EQ(first, SaveResult(std::unexpected(std::string("archivio irraggiungibile"))));
    for (const SaveResult& answer : later) EXPECT_TRUE(answer.has_value());
    EXPECT_EQ(save.covered(), (std::vector<int>{1, 1 + kLater}));
}

TEST(DiskCommitsTest, ACallAfterASaveEndedRunsANewOne) {
    int saves = 0;
    DiskCommits commits([&]() -> SaveResult {
        ++saves;
        if (saves == 1) return std::unexpected(std::string("no"));
        return {};
    });
    EXPECT_EQ(commits.commit(), SaveResult(std::unexpected(std::string("no"))));
    EXPECT_TRUE(commits.commit().has_value());
    EXPECT_TRUE(commits.commit().has_value());
    EXPECT_EQ(saves, 3);
}

// A back end that notes how many state records were stored when its barrier ran, and whether
// the local state folder held a state then, and fails the barrier when told to.
class BarrierNotes final : public storage::ForwardingBackend {
  public:
    BarrierNotes(std::shared_ptr<storage::StorageBackend> inner,
                 std::shared_ptr<storage::MemoryStore> store)
        : ForwardingBackend(std::move(inner)), store_(std::move(store)) {}

    Task<storage::Result<void>> make_puts_durable() override {
        records_at_barrier.push_back(store_->calls(storage::BlobStoreOperation::Put));
        if (local_state) kept_at_barrier.push_back(state::state_file_exists(*local_state));
        if (fail) co_return std::unexpected(storage::StorageError::backend("disco pieno"));
        co_return co_await ForwardingBackend::make_puts_durable();
    }

    bool fail = false;
    std::vector<std::uint64_t> records_at_barrier;
    std::optional<state::LocalStateDir> local_state;
    std::vector<bool> kept_at_barrier;

  private:
    std::shared_ptr<storage::MemoryStore> store_;
};

class FsyncDriveTest : public ::testing::Test {
  protected:
    static constexpr std::uint32_t kReadWrite =
        winfsp::kFileGenericRead | winfsp::kFileGenericWrite;

    FsyncDriveTest() {
        state::OpenDisk disk = testing::memory_disk(store_);
        barrier_ = std::make_shared<BarrierNotes>(disk.backends.front(), store_);
        disk.backends = {barrier_};
        fs_ = std::make_shared<SharedFs>(fs::fs_state_new(std::move(disk)));
        auto save_lock = std::make_shared<std::mutex>();
        callbacks_ = std::make_unique<DriveCallbacks>(
            MountContext{std::nullopt, "X:", fs_, std::make_shared<std::atomic<bool>>(false), false,
                         shell::change_notify},
            std::make_shared<DiskCommits>(fs_, save_lock));
        drive_ = std::make_unique<winfsp::InProcessDispatcher>(
            *callbacks_, drive_volume_params(false, std::chrono::system_clock::now()));
    }

    // A file written and fsync'd, left open; the fsync's answer.
    std::expected<winfsp::FileInfo, winfsp::NtStatus> write_and_fsync(std::u16string_view name) {
        const auto created = drive_->create(name, 0, kReadWrite);
        EXPECT_TRUE(created);
        if (!created) return std::unexpected(winfsp::NtStatus::InvalidDeviceRequest);
        constexpr std::string_view kContent = "contenuto";
        EXPECT_TRUE(drive_->write(
            created->handle, 0,
            {reinterpret_cast<const std::uint8_t*>(kContent.data()), kContent.size()}));
        return drive_->flush(created->handle);
    }

    std::uint64_t records_stored() const { return store_->calls(storage::BlobStoreOperation::Put); }

    // Gives the disk a local state folder, which the barrier watches, and takes it offline when
    // asked: its saves then keep the state there.
    state::LocalStateDir keep_states_locally(bool offline) {
        const state::LocalStateDir local{local_folder_.path()};
        {
            std::lock_guard lock(fs_->mutex);
            fs_->state.disk.local_state = std::make_shared<state::LocalStateDir>(local);
            fs_->state.disk.offline = offline;
        }
        barrier_->local_state = local;
        return local;
    }

    storage::testing::TempFolder local_folder_;
    std::shared_ptr<storage::MemoryStore> store_ = std::make_shared<storage::MemoryStore>();
    std::shared_ptr<BarrierNotes> barrier_;
    SharedFsHandle fs_;
    std::unique_ptr<DriveCallbacks> callbacks_;
    std::unique_ptr<winfsp::InProcessDispatcher> drive_;
};

TEST_F(FsyncDriveTest, AnFsyncAnswersOnceTheFragmentsAreDurableAndTheStateIsStored) {
    const std::uint64_t before = records_stored();
    ASSERT_TRUE(write_and_fsync(u"\\a.txt"));
    EXPECT_GT(records_stored(), before);
    EXPECT_EQ(barrier_->records_at_barrier, std::vector<std::uint64_t>{before});

    // A folder's fsync stores what changed in it.
    const auto folder = drive_->open(u"\\", winfsp::kFileDirectoryFile, winfsp::kFileReadData);
    ASSERT_TRUE(folder);
    const auto file = drive_->open(u"\\a.txt", 0, winfsp::kDelete);
    ASSERT_TRUE(file);
    ASSERT_EQ(drive_->rename(file->handle, u"\\b.txt", false), winfsp::NtStatus::Success);
    const std::uint64_t renamed = records_stored();
    EXPECT_TRUE(drive_->flush(folder->handle));
    EXPECT_GT(records_stored(), renamed);
}

TEST_F(FsyncDriveTest, AStateThatCannotBeStoredIsTheFsyncsErrorUntilItCanBe) {
    struct Case {
        const char* what;
        bool store_refuses;
        bool barrier_fails;
    };
    for (const Case& refusal :
         {Case{"the store refuses", true, false}, Case{"the barrier fails", false, true}}) {
        SCOPED_TRACE(refusal.what);
        if (refusal.store_refuses) {
            store_->fail(storage::BlobStoreOperation::Put, storage::StorageError::backend("no"));
        }
        barrier_->fail = refusal.barrier_fails;
        const std::uint64_t before = records_stored();
        const std::u16string name = refusal.store_refuses ? u"\\refused.txt" : u"\\unsynced.txt";
        const auto refused = write_and_fsync(name);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), winfsp::NtStatus::InvalidDeviceRequest);
        // Nothing is stored over fragments that are not durable.
        if (refusal.barrier_fails) {
            EXPECT_EQ(records_stored(), before);
        }

        store_->heal(storage::BlobStoreOperation::Put);
        barrier_->fail = false;
        EXPECT_TRUE(write_and_fsync(name + u".2"));
    }
}

// Offline, an fsync keeps the whole state in the local folder, whose placements the next
// opening trusts, letting go of their staged copies: the fragments are made durable first.
TEST_F(FsyncDriveTest, OfflineAnFsyncKeepsTheStateLocallyOnlyOverDurableFragments) {
    const state::LocalStateDir local = keep_states_locally(true);
    const std::uint64_t before = records_stored();
    ASSERT_TRUE(write_and_fsync(u"\\offline.txt"));
    EXPECT_EQ(records_stored(), before) << "nothing goes to the store while offline";
    EXPECT_TRUE(state::state_file_exists(local));
    ASSERT_FALSE(barrier_->kept_at_barrier.empty());
    EXPECT_FALSE(barrier_->kept_at_barrier.front()) << "the barrier ran after the state was kept";
}

// Offline, a manual snapshot keeps the whole state in the local folder as an fsync does: over
// durable fragments only.
TEST_F(FsyncDriveTest, OfflineASnapshotKeepsTheStateLocallyOnlyOverDurableFragments) {
    const state::LocalStateDir local = keep_states_locally(true);
    const MountAccess access{
        .mount_point = "X:", .fs = fs_, .save_lock = std::make_shared<std::mutex>()};
    const auto taken = snapshot_create_locked(access, "prima");
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_TRUE(state::state_file_exists(local));
    EXPECT_EQ(barrier_->kept_at_barrier, std::vector<bool>{false});
}

// A store that refuses the state has it kept in the local folder, with what was placed while the
// store ran: the barrier runs again once the store has answered, before the state is kept.
TEST_F(FsyncDriveTest, AStateTheStoreRefusedIsKeptLocallyOnlyOverDurableFragments) {
    const state::LocalStateDir local = keep_states_locally(false);
    store_->fail(storage::BlobStoreOperation::Put, storage::StorageError::backend("no"));
    ASSERT_TRUE(write_and_fsync(u"\\kept.txt")) << "a state kept locally answers the fsync";
    EXPECT_TRUE(state::state_file_exists(local));
    EXPECT_EQ(barrier_->kept_at_barrier, (std::vector<bool>{false, false}));
}

// A record store that notes, for each put, whether it ran on a thread of the mount runtime.
class PutThreadNotes final : public storage::ForwardingStore {
  public:
    explicit PutThreadNotes(bool local)
        : ForwardingStore(std::make_shared<storage::MemoryStore>()), local_(local) {}

    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        puts_on_runtime.push_back(mount_runtime().get_executor().running_in_this_thread());
        co_return co_await ForwardingStore::put(key, bytes);
    }
    [[nodiscard]] bool is_local() const override { return local_; }

    std::vector<bool> puts_on_runtime;

  private:
    bool local_;
};

// A store on this computer is written by the saving thread itself; a network one on the mount
// runtime, which keeps its connections.
TEST(SaveState, RunsALocalStoreOnTheSavingThreadAndANetworkOneOnTheMountRuntime) {
    for (const bool local : {true, false}) {
        SCOPED_TRACE(local ? "local" : "network");
        const auto store = std::make_shared<PutThreadNotes>(local);
        SharedFs fs(fs::fs_state_new(testing::memory_disk(store)));
        testing::close_handle(fs, testing::create_writable(fs, "/nuovo.txt"));
        std::mutex save_lock;
        ASSERT_TRUE(save_state(fs, save_lock, SaveMode::Journal));
        EXPECT_EQ(store->puts_on_runtime, std::vector<bool>{!local});
    }
}

}  // namespace
}  // namespace velmora::mount::disk_commits_test
