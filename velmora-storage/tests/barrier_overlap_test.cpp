// A local back end's barrier against what overlaps it: another barrier still flushing, and a put
// that made folders and failed. This binary's fsync records what it flushes
// (recorded_flushes.hpp), so the tests see which files and folders were flushed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <velmora/storage/local_backend.hpp>
#include <velmora/storage/testing/file_size_cut.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "recorded_flushes.hpp"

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

    // Another disk's save on the same shared back end, held up in its first flush.
    recorded_flushes::hold_next();
    std::thread first([&] { EXPECT_TRUE(run_task(backend->make_puts_durable())); });
    recorded_flushes::wait_until_held();
    // This disk's save: once it answers, its state may name the fragment. A barrier that waits
    // for the first one is let go after a while so the test ends either way.
    std::mutex done_mutex;
    std::condition_variable done_changed;
    bool second_done = false;
    bool durable = false;
    std::thread second([&] {
        EXPECT_TRUE(run_task(backend->make_puts_durable()));
        const bool took = recorded_flushes::took_inode(info.st_ino);
        std::lock_guard lock(done_mutex);
        durable = took;
        second_done = true;
        done_changed.notify_all();
    });
    {
        std::unique_lock lock(done_mutex);
        done_changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return second_done; });
    }
    recorded_flushes::release_held();
    first.join();
    second.join();
    EXPECT_TRUE(durable) << "the barrier answered before the fragment put earlier was flushed";
}

// A put that made the disk's folders and then failed, then a put into them that succeeds: the
// barrier must flush the new folders' entries, or a power cut loses the folder with the file.
TEST(BarrierOverlap, FoldersMadeByAFailedPutAreFlushedForTheNextPutInThem) {
    testing::TempFolder folder;
    const std::filesystem::path root = folder.path() / "root";
    auto backend = *new_local_backend("local", root);
    const std::string disk = "disks/" + std::string(32, 'd');
    const std::string obj = disk + "/obj/";
    recorded_flushes::forget();
    Result<void> failed;
    testing::with_file_size_limit(1024, [&] {
        failed =
            run_task(backend->put(obj + std::string(32, 'a'), std::vector<std::uint8_t>(4096, 1)));
    });
    ASSERT_FALSE(failed);
    ASSERT_TRUE(std::filesystem::is_directory(root / obj));

    ASSERT_TRUE(run_task(backend->put(obj + std::string(32, 'b'), std::vector<std::uint8_t>{1})));
    ASSERT_TRUE(run_task(backend->make_puts_durable()));
    for (const std::filesystem::path& parent : {root, root / "disks", root / disk}) {
        EXPECT_TRUE(recorded_flushes::took(parent)) << parent << " holds a new folder's entry";
    }
}

}  // namespace
}  // namespace velmora::storage
