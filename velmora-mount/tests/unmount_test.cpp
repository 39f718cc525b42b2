// The unmount sequence of a writable handle: what the files closed last hold is stored before the
// drain, so a process ended during the drain's seconds keeps them.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <velmora/fs/fs_state.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/storage/forwarding_backend.hpp>

#include "memory_disk.hpp"
#include "state_writes.hpp"

namespace velmora::mount::unmount_test {
namespace {

using namespace std::chrono_literals;

// A back end whose puts wait until the test opens the gate.
class GatedPuts final : public storage::ForwardingBackend {
  public:
    using ForwardingBackend::ForwardingBackend;

    // Both ways of storing an object are overridden, so an upload stops at the gate whichever one
    // it takes. The wait blocks the thread running the coroutine; it does not suspend the
    // coroutine.
    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override {
        wait_for_the_gate();
        co_return co_await ForwardingBackend::put(key, bytes);
    }
    Task<storage::Result<std::optional<std::string>>> put_returning_id(
        std::string_view key, std::span<const std::uint8_t> bytes) override {
        wait_for_the_gate();
        co_return co_await ForwardingBackend::put_returning_id(key, bytes);
    }

    void open() {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a put that has just found the gate shut cannot miss the wake-up.
        // The flag is never cleared: later puts pass without waiting.
        open_ = true;
        opened_.notify_all();
    }

  private:
    void wait_for_the_gate() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return open_; });
    }

    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// A writable handle without drive or worker, as the unmount finds one once they are gone.
std::unique_ptr<MountHandle> handle_of(state::OpenDisk disk) {
    fs::FsState state = fs::fs_state_new(std::move(disk));
    // Set while the state is still a local, before it moves into the SharedFs.
    state.write_window = std::make_shared<engine::WriteWindow>(mount_runtime().get_executor());
    auto handle = std::make_unique<MountHandle>();
    handle->fs = std::make_shared<SharedFs>(std::move(state));
    // Starts as a drive's close would leave it: write_file reaches only the shared state, not this
    // flag.
    handle->dirty = std::make_shared<std::atomic<bool>>(true);
    handle->stop = std::make_shared<std::atomic<bool>>(false);
    handle->save_lock = std::make_shared<std::mutex>();
    handle->finalize_requested = std::make_shared<std::atomic<bool>>(false);
    handle->finalized = std::make_shared<std::atomic<bool>>(false);
    handle->finalise_lock = std::make_shared<std::mutex>();
    handle->upload_rate = std::make_shared<std::atomic<std::uint64_t>>(0);
    handle->pending_cache = std::make_shared<std::atomic<std::uint64_t>>(0);
    return handle;
}

TEST(Unmount, StoresTheFilesClosedLastBeforeItsDrainWaitsForTheStorages) {
    testing::CachedMemoryDisk cached;
    state::OpenDisk disk = cached.create();
    auto gate = std::make_shared<GatedPuts>(cached.memory);
    // The disk's only back end, so no chunk reaches the memory behind it before open().
    disk.backends = {gate};
    auto handle = handle_of(std::move(disk));
    // Has to return with the gate still shut, so it relies on the content being staged, not
    // uploaded.
    testing::write_file(*handle->fs, "/closed.bin", testing::noise_text(300 << 10, 7));
    const auto records = [&] { return cached.store->calls(storage::BlobStoreOperation::Put); };
    // Counted after the file is closed, so only puts made by the unmount can raise it.
    const std::uint64_t before = records();

    // On its own thread, since the reset may block until this one opens the gate.
    std::thread releasing([&] { handle.reset(); });
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (records() == before && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
    }
    // EXPECT, not ASSERT: returning here would destroy a joinable thread, which terminates the
    // program.
    EXPECT_GT(records(), before) << "nothing was stored while the drain waited for its uploads";
    // Before the join, which would otherwise wait on puts still held at the gate.
    gate->open();
    releasing.join();
}

}  // namespace
}  // namespace velmora::mount::unmount_test
