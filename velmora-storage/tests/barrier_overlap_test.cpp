// A local back end's barrier against what overlaps it: another barrier still flushing, and a put
// that made folders and failed. This binary's fsync stands in for the system's (below), so the
// tests see which files and folders were flushed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <velmora/storage/local_backend.hpp>
#include <velmora/storage/testing/file_size_cut.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

// fsync of this binary: records the inode each call flushed; while armed, the first call waits
// for a release before it flushes, as a slow disk would.
namespace {
std::mutex gate_mutex;
std::condition_variable gate_changed;
bool armed = false;
bool entered = false;
bool released = false;
std::set<ino_t> flushed;
}  // namespace

extern "C" int fsync(int fd) {
    std::unique_lock lock(gate_mutex);
    if (armed) {
        armed = false;
        entered = true;
        gate_changed.notify_all();
        gate_changed.wait(lock, [] { return released; });
    }
    lock.unlock();
    const int answer = static_cast<int>(::syscall(SYS_fsync, fd));
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        lock.lock();
        flushed.insert(info.st_ino);
    }
    return answer;
}

namespace velmora::storage {
namespace {

using testing::run_task;

TEST(BarrierOverlap, ASecondBarrierWaitsForTheFilesAFirstOneIsStillFlushing) {
    testing::TempFolder folder;
    auto backend = *new_local_backend("local", folder.path() / "root");
    const std::string key = "disks/" + std::string(32, 'd') + "/obj/" + std::string(32, 'a');
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    ASSERT_TRUE(run_task(backend->put(key, bytes)));
    struct stat info {};
    ASSERT_EQ(::stat((folder.path() / "root" / key).c_str(), &info), 0);

    {
        std::lock_guard lock(gate_mutex);
        armed = true;
    }
    // Another disk's save on the same shared back end, held up in its first flush.
    std::thread first([&] { EXPECT_TRUE(run_task(backend->make_puts_durable())); });
    {
        std::unique_lock lock(gate_mutex);
        gate_changed.wait(lock, [] { return entered; });
    }
    // This disk's save: once it answers, its state may name the fragment. A barrier that waits
    // for the first one is let go after a while so the test ends either way.
    bool second_done = false;
    bool durable = false;
    std::thread second([&] {
        EXPECT_TRUE(run_task(backend->make_puts_durable()));
        std::lock_guard lock(gate_mutex);
        durable = flushed.contains(info.st_ino);
        second_done = true;
        gate_changed.notify_all();
    });
    {
        std::unique_lock lock(gate_mutex);
        gate_changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return second_done; });
        released = true;
    }
    gate_changed.notify_all();
    first.join();
    second.join();
    EXPECT_TRUE(durable) << "the barrier answered before the fragment put earlier was flushed";
}

ino_t inode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_ino;
}

// A put that made the disk's folders and then failed, then a put into them that succeeds: the
// barrier must flush the new folders' entries, or a power cut loses the folder with the file.
TEST(BarrierOverlap, FoldersMadeByAFailedPutAreFlushedForTheNextPutInThem) {
    testing::TempFolder folder;
    const std::filesystem::path root = folder.path() / "root";
    auto backend = *new_local_backend("local", root);
    const std::string disk = "disks/" + std::string(32, 'd');
    const std::string obj = disk + "/obj/";
    {
        std::lock_guard lock(gate_mutex);
        flushed.clear();
    }
    Result<void> failed;
    testing::with_file_size_limit(1024, [&] {
        failed =
            run_task(backend->put(obj + std::string(32, 'a'), std::vector<std::uint8_t>(4096, 1)));
    });
    ASSERT_FALSE(failed);
    ASSERT_TRUE(std::filesystem::is_directory(root / obj));

    ASSERT_TRUE(run_task(backend->put(obj + std::string(32, 'b'), std::vector<std::uint8_t>{1})));
    ASSERT_TRUE(run_task(backend->make_puts_durable()));
    std::lock_guard lock(gate_mutex);
    for (const std::filesystem::path& parent : {root, root / "disks", root / disk}) {
        EXPECT_TRUE(flushed.contains(inode_of(parent))) << parent << " holds a new folder's entry";
    }
}

}  // namespace
}  // namespace velmora::storage
