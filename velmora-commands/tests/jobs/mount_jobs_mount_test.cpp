// The jobs on a mounted disk that need real drives or a real file system of their own: a
// publication of a drive's disk, the release of a drive before its final save, and a version
// exported onto a file system that fills up midway.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <velmora/commands/jobs/mount_jobs.hpp>
#include <velmora/fs/file_open.hpp>
#include <velmora/fs/file_versions.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/shell/testing/change_notice_recorder.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/storage/forwarding_store.hpp>

#include "../real_drives.hpp"
#include "state_writes.hpp"

namespace velmora::commands::mount_jobs_mount_test {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened gives empty text, not an error. Binary mode keeps the bytes as they
// are, so comparisons are exact.
std::string content_of(const stdfs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Notes, at each record stored, whether the shell had been told that the drive went away.
class SaveWitness final : public storage::ForwardingStore {
  public:
    // The recorder is held by reference and must outlive this store; the test declares it first
    // for that reason of lifetime.
    explicit SaveWitness(const shell::testing::ChangeNoticeRecorder& notices)
        : ForwardingStore(std::make_shared<storage::MemoryStore>()), notices_(notices) {}

    // The count goes up before the store is forwarded, so an attempt counts even when the
    // underlying store fails.
    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        note();
        co_return co_await ForwardingStore::put(key, bytes);
    }
    Task<storage::Result<void>> put_checkpoint(std::string_view key,
                                               std::span<const std::uint8_t> bytes) override {
        note();
        co_return co_await ForwardingStore::put_checkpoint(key, bytes);
    }

    // Drops what was counted so far, so that stores made while mounting do not mix with those of
    // the job under test.
    void forget() {
        const std::lock_guard lock(mutex_);
        stores_ = 0;
        stores_after_removal_ = 0;
    }
    // Gives all stores first, then those made after the removal. Both are read under one lock, so
    // the pair belongs to a single moment.
    [[nodiscard]] std::pair<int, int> stores() const {
        const std::lock_guard lock(mutex_);
        return {stores_, stores_after_removal_};
    }

  private:
    // The whole notice history is scanned, so one removal marks every later store for as long as
    // the recorder lives. The scan ends before the mutex is taken, which keeps calls into the
    // recorder outside this lock.
    void note() {
        bool removed = false;
        for (const auto& notice : notices_.notices())
            removed = removed || notice.event == shell::ChangeEvent::DriveRemoved;
        const std::lock_guard lock(mutex_);
        ++stores_;
        if (removed) ++stores_after_removal_;
    }

    const shell::testing::ChangeNoticeRecorder& notices_;
    mutable std::mutex mutex_;
    int stores_ = 0;
    int stores_after_removal_ = 0;
};

class MountJobsOnDrivesTest : public testing::RealDrives {
  protected:
    template <class T>
    T awaited(Task<T> task) {
        return boost::asio::co_spawn(runtime_, std::move(task), boost::asio::use_future).get();
    }

    boost::asio::thread_pool runtime_{1};
    boost::asio::thread_pool blocking_{1};
};

TEST_F(MountJobsOnDrivesTest, PublishingADrivesDiskStoresItUnderSync) {
    auto store = std::make_shared<storage::MemoryStore>();
    auto handle = mounted_at("P:", store);
    ASSERT_TRUE(handle);
    std::ofstream(drive_folder("P:") / "diario.txt") << "oggi il mare";
    std::this_thread::sleep_for(2100ms);  // the copy is over
    const std::string state_key = "disks/" + std::string(32, '1') + "/state";
    // Mounting may already have stored versions under this key, so the test compares against this
    // count instead of expecting a fixed number.
    const std::size_t stored_before = store->versions(state_key).size();

    const auto published =
        awaited(publish_sync_job(blocking_.get_executor(), mount::mount_handle_clone(*handle)));
    ASSERT_TRUE(published) << published.error();
    const auto records = mount::snapshot_records_locked(mount::mount_handle_clone(*handle));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().label, "sync");
    EXPECT_GT(store->versions(state_key).size(), stored_before);
    EXPECT_FALSE(mount::unpublished_changes_locked(*handle));
    EXPECT_EQ(content_of(drive_folder("P:") / "diario.txt"), "oggi il mare");
}

TEST_F(MountJobsOnDrivesTest, ReleasingAHostRemovesTheDriveBeforeTheSaveAndSavesOnlyWhenAsked) {
    // Each pass mounts the drive afresh with its own recorder and store; a removal notice left
    // from the first pass would otherwise make early stores of the second look late.
    for (const bool with_save : {true, false}) {
        SCOPED_TRACE(with_save ? "with a save" : "without a save");
        const shell::testing::ChangeNoticeRecorder notices;
        auto witness = std::make_shared<SaveWitness>(notices);
        auto handle = mounted_at("R:", witness, notices.sink());
        ASSERT_TRUE(handle);
        // The flag is raised before the join so that the worker can end. After the join no
        // background save can add to the counts or clear the dirty flag behind the test's back.
        handle->stop->store(true);  // the job's save is the only one
        handle->worker->join();
        handle->worker.reset();
        std::ofstream(drive_folder("R:") / "nota.txt") << "da salvare";
        // The change must be pending here, or the dirty checks at the end would prove nothing
        // about the save.
        ASSERT_TRUE(handle->dirty->load());
        witness->forget();

        // The drive is moved out and its emptied slot cleared, so the job becomes its owner while
        // the handle, still needed for the checks, stays alive.
        mount::AttachedDrive host = std::move(*handle->host);
        handle->host.reset();
        // An empty optional asks for release without a save.
        std::optional<FinalSave> save;
        if (with_save) save = final_save_of(*handle);
        ASSERT_TRUE(awaited(release_host_job(blocking_.get_executor(), std::move(host), save)));

        EXPECT_FALSE(stdfs::exists(drive_folder("R:") / "nota.txt"));
        ASSERT_FALSE(notices.notices().empty());
        EXPECT_EQ(notices.notices().back(),
                  (shell::testing::ChangeNotice{shell::ChangeEvent::DriveRemoved, shell::kPathW,
                                                u"R:\\"}));
        const auto [stores, after_removal] = witness->stores();
        if (with_save) {
            EXPECT_GT(stores, 0);
            // Equal counts rule out an early store: with three stores, one of them before the
            // removal, the pair would be 3 and 2.
            EXPECT_EQ(after_removal, stores) << "every store came after the drive went";
            EXPECT_FALSE(handle->dirty->load());
        } else {
            EXPECT_EQ(stores, 0);
            // Without a save the change stays marked as unsaved; releasing the drive does not
            // pretend that it was stored.
            EXPECT_TRUE(handle->dirty->load());
        }
        mount::mark_purged(*handle);
    }
}

// A small tmpfs of the test's own, mounted over a folder; unusable where mount(2) is refused.
class SmallFileSystem {
  public:
    // The folder has to exist before something can be mounted over it. The error text is taken at
    // once, since later calls may overwrite errno.
    SmallFileSystem(const stdfs::path& where, std::size_t bytes) : where_(where) {
        stdfs::create_directories(where_);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) refusal_ = std::strerror(errno);
    }
    // Unmounts only what the constructor mounted. The detach flag lets this succeed while a file
    // there is still open, where a plain unmount would report it busy.
    ~SmallFileSystem() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const std::string& refusal() const { return refusal_; }

  private:
    stdfs::path where_;
    bool mounted_ = false;
    std::string refusal_;
};

TEST_F(MountJobsOnDrivesTest, AnExportThatFillsTheFileSystemLeavesTheOldFileWhole) {
    // The version written below has 256 KiB and this file system holds 64 KiB, so the export runs
    // out of room partway through.
    const SmallFileSystem small(root_.path() / "piccolo", 64 * 1024);
    if (!small.mounted()) GTEST_SKIP() << "no tmpfs of our own here: " << small.refusal();
    const stdfs::path target = root_.path() / "piccolo" / "lettera.txt";
    // The unnamed stream closes at the end of the statement, so the old text is in the file before
    // the job starts.
    std::ofstream(target) << "la versione di ieri";

    auto handle =
        mount::start_background_session(mount::testing::memory_disk(), mount::SnapshotPolicy{});
    mount::mark_purged(*handle);
    const mount::MountAccess access = mount::mount_handle_clone(*handle);
    mount::testing::write_file(*access.fs, "/lettera.txt",
                               mount::testing::noise_text(256 * 1024, 3));
    {
        // The block gives the lock back before the calls below, which work on the same state, one
        // of them from another thread.
        std::lock_guard lock(access.fs->mutex);
        ASSERT_TRUE(fs::fs_record_version(access.fs->state, "/lettera.txt", 100));
    }
    const auto versions = mount::file_versions_locked(access, "/lettera.txt");
    ASSERT_TRUE(versions && !versions->empty());
    // The job names a version by the hex text of its node bytes.
    const std::string version = state::to_hex(versions->front().node.bytes);

    const auto exported =
        awaited(export_version_job(blocking_.get_executor(), app::build_private_runtime, access,
                                   "/lettera.txt", version, target));
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error(), "No space left on device");
    EXPECT_EQ(content_of(target), "la versione di ieri");
    std::vector<stdfs::path> left;
    // The names of the whole folder are collected, so a leftover under any name would show up
    // beside the target.
    for (const auto& entry : stdfs::directory_iterator(target.parent_path()))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<stdfs::path>{"lettera.txt"}) << "no temporary file stays";
}

}  // namespace
}  // namespace velmora::commands::mount_jobs_mount_test
