/*
 * Checks reads through open handles: that a read fetches from the back end without holding the
 * state's lock, and what it returns for a removed file, for unflushed bytes and for an unknown
 * handle. GatedGets serves the first check by reporting that a get has arrived and holding it
 * until released, so the test can use the mount from its own thread meanwhile. The other tests run
 * fs_read directly on the state.
 */
#include <gtest/gtest.h>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <semaphore>
#include <thread>
#include <velmora/fs/tree_operations.hpp>
#include <velmora/state/plain_chunk_cache.hpp>
#include <velmora/storage/forwarding_backend.hpp>
#include <velmora/storage/memory_backend.hpp>

#include "fs_fixtures.hpp"
#include "mounted_disk.hpp"

namespace velmora::fs::file_read_test {
namespace {

using testing::MountedDisk;

// A back end whose gets wait until the test lets one through, and tell when one is waiting.
// A get with a hint runs as a get, so it waits too.
class GatedGets final : public storage::ForwardingBackend {
  public:
    GatedGets() : ForwardingBackend(std::make_shared<storage::MemoryBackend>("gated")) {}

    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override {
        // The key is copied because the viewed text may be gone once the coroutine suspends. The
        // release comes before the wait, so the test learns of the get while it is still held.
        const std::string copy(key);
        waiting_.release();
        co_await gate_.async_receive(boost::asio::use_awaitable);
        co_return co_await ForwardingBackend::get(copy);
    }
    Task<storage::Result<std::vector<std::uint8_t>>> get_with_hint(
        std::string_view key, std::optional<std::string_view> hint) override {
        return StorageBackend::get_with_hint(key, hint);
    }

    // Whether a get came to the gate within a generous time.
    bool get_waiting() { return waiting_.try_acquire_for(std::chrono::seconds(20)); }
    // The channel buffers one token, so one sent before the get arrives is not lost.
    void let_one_through() { (void)gate_.try_send(boost::system::error_code{}); }

  private:
    std::counting_semaphore<> waiting_{0};
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> gate_{
        boost::asio::system_executor(), 1};
};

TEST(ReadPlan, RunsOutsideTheLockWhileOtherFilesAreWritten) {
    auto gated = std::make_shared<GatedGets>();
    MountedDisk mounted(fs_state_new(testing::new_disk({gated})));
    const std::uint64_t created = *mounted.create("/slow.txt");
    ASSERT_TRUE(mounted.write(created, 0, "fetched from the storage"));
    ASSERT_TRUE(mounted.close(created));
    // An empty cache leaves the read no plain chunk to use, so it has to go to the gate.
    mounted.with_state(
        [](FsState& fs) { fs.disk.plain_cache = std::make_shared<state::PlainChunkCache>(); });
    const std::uint64_t reader = *mounted.open("/slow.txt");

    FsResult<testing::Bytes> read = testing::Bytes{};
    std::thread reading([&] { read = mounted.read(reader, 8, 100); });
    const bool waiting = gated->get_waiting();
    const bool free = mounted.mutex_free();
    // If the read held the lock, create would wait for it here with the gate still closed, and the
    // test would hang.
    if (waiting && free) {
        const std::uint64_t other = *mounted.create("/other.txt");
        EXPECT_EQ(mounted.write(other, 0, "meanwhile"), 9u);
        EXPECT_EQ(mounted.close(other), true);
    }
    // The gate is opened and the thread joined before the next ASSERT, since returning early with
    // a joinable thread would end the process.
    gated->let_one_through();
    reading.join();
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(free);
    ASSERT_TRUE(read);
    // Offset 8 skips "fetched ", and of the 100 bytes asked for only the remaining 16 exist.
    EXPECT_EQ(std::string(read->begin(), read->end()), "from the storage");
}

TEST(FsRead, OfAFileRemovedAfterItsOpenFailsWithNotFound) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t created = *mounted.create("/f");
    ASSERT_TRUE(mounted.write(created, 0, "abc"));
    ASSERT_TRUE(mounted.close(created));
    const std::uint64_t id = *mounted.open("/f");
    ASSERT_TRUE(mounted.with_state([](FsState& fs) { return fs_remove(fs, "/f"); }));
    const auto read =
        mounted.with_state([&](FsState& fs) { return mounted.run(fs_read(fs, id, 0, 3)); });
    ASSERT_FALSE(read);
    EXPECT_EQ(fs_error_text(read.error()), "core: fat: non trovato");
}

TEST(FsRead, ServesHeldContentAndUnknownHandlesFail) {
    MountedDisk mounted(testing::new_state());
    const std::uint64_t id = *mounted.create("/f");
    ASSERT_TRUE(mounted.write(id, 2, "cd"));
    // Writing two bytes at offset 2 of an empty file makes it four long with a zero-filled start,
    // so reading from 1 stops at the end after 0, c and d.
    const auto read =
        mounted.with_state([&](FsState& fs) { return mounted.run(fs_read(fs, id, 1, 10)); });
    EXPECT_EQ(read, (testing::Bytes{0, 'c', 'd'}));
    const auto unknown =
        mounted.with_state([&](FsState& fs) { return mounted.run(fs_read(fs, 9, 0, 1)); });
    EXPECT_EQ(unknown.error().kind(), FsError::Kind::InvalidHandle);
}

}  // namespace
}  // namespace velmora::fs::file_read_test
