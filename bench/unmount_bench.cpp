// The unmount's costs on real drives (skipped without /dev/fuse). For a mounted local disk of
// 1,000 and of 100,000 files: the deferred close's detach and checkpoint (ckpt_ms, chunks
// pending behind a back end that holds its puts) and the immediate close's drop and
// publication (drop_ms, sync_ms), read from the command's "[timing]" lines in the diagnostic
// log. Then the busy check: how long a mounted-disks table lookup waits while the check waits
// for a disk's fs lock that a write holds, and when unmount_disk answers. Prints figures; never
// fails.

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/disk_access/mount_at_letter.hpp>
#include <velmora/commands/disks/unmount_disk.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/content_staging.hpp>
#include <velmora/engine/disk_handle_queries.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/engine/unreferenced_release.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/storage/forwarding_backend.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/winfsp/file_system.hpp>

#include "small_files_disk.hpp"

namespace {

namespace app = velmora::app;
namespace commands = velmora::commands;
namespace engine = velmora::engine;
namespace mount = velmora::mount;
namespace storage = velmora::storage;
using velmora::storage::testing::run_task;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kDiskName = "Grande";
constexpr const char* kDrive = "X:";
constexpr auto kSettleLimit = 120s;
constexpr auto kFsLockHold = 200ms;

double millis_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A back end whose puts wait, without holding a thread, while `held` is set.
class HeldPuts : public storage::ForwardingBackend {
  public:
    using ForwardingBackend::ForwardingBackend;
    velmora::Task<storage::Result<void>> put(std::string_view key,
                                             std::span<const std::uint8_t> bytes) override {
        co_await released();
        co_return co_await ForwardingBackend::put(key, bytes);
    }
    velmora::Task<storage::Result<std::optional<std::string>>> put_returning_id(
        std::string_view key, std::span<const std::uint8_t> bytes) override {
        co_await released();
        co_return co_await ForwardingBackend::put_returning_id(key, bytes);
    }
    std::atomic<bool> held{false};

  private:
    velmora::Task<void> released() {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        while (held.load()) {
            timer.expires_after(5ms);
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
    }
};

bool within_limit(const std::function<bool()>& holds) {
    const auto give_up = Clock::now() + kSettleLimit;
    while (!holds() && Clock::now() < give_up) std::this_thread::sleep_for(20ms);
    return holds();
}

// The number after `field` in the last log line that starts with `prefix`.
std::optional<long> logged_millis(const std::filesystem::path& log, const std::string& prefix,
                                  const std::string& field) {
    std::ifstream lines(log);
    std::optional<std::string> last;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(prefix)) last = line;
    }
    if (!last) return std::nullopt;
    const auto at = last->find(" " + field);
    if (at == std::string::npos) return std::nullopt;
    return std::stol(last->substr(at + 1 + field.size()));
}

std::string millis_text(std::optional<long> millis) {
    return millis ? std::to_string(*millis) : "(no line)";
}

std::string failure_note(const std::expected<void, std::string>& closed) {
    return closed ? "" : ", failed: " + closed.error();
}

// One local space on a real back end behind HeldPuts, with a chunk cache where the drive's
// writes wait while the puts are held; drives under a mount root of their own.
class UnmountBench {
  public:
    UnmountBench() {
        state_->open_folder = [](const std::filesystem::path&) {};  // no file manager opens
        env_.set("VELMORA_MOUNT_ROOT", root().string());
        env_.set("VELMORA_DIAG_FILE", log().string());
        auto stores = storage::open_local_backend(folder_.path() / "spazio");
        if (!stores) {
            failure_ = stores.error();
            return;
        }
        puts_ = std::make_shared<HeldPuts>(stores->backend);
        space_ = app::open_space(std::make_shared<const velmora::crypto::LockedKey>(
                                     velmora::crypto::random_locked_key()),
                                 stores->store, puts_);
        engine::set_space_chunk_cache(*space_, folder_.path() / "cache", 1 << 30);
        state_->session.session.local_space = space_;
    }
    UnmountBench(const UnmountBench&) = delete;
    UnmountBench& operator=(const UnmountBench&) = delete;
    ~UnmountBench() {
        puts_held(false);
        take_mounted();
    }

    [[nodiscard]] const std::string& failure() const { return failure_; }
    [[nodiscard]] std::filesystem::path log() const { return folder_.path() / "diag.log"; }
    [[nodiscard]] std::filesystem::path drive_folder() const { return root() / "X"; }

    void puts_held(bool held) {
        if (puts_) puts_->held = held;
    }

    std::string write_disk(int files) {
        return velmora::bench::write_small_files_disk(*space_, kDiskName, files);
    }

    // The disk on its drive, its first file visible, nothing to upload and no recent change.
    std::string mount_quiet() {
        const auto mounted = run_task(commands::mount_at_letter(
            *state_, kDiskName, *commands::Drive::parse(kDrive), "local"));
        if (!mounted) return mounted.error();
        if (!std::filesystem::exists(drive_folder() / "d0" / "f0")) return "the files are missing";
        const auto handle = mounted_handle();
        if (!handle) return "no table entry";
        if (!within_limit([&] {
                return mount::pending_upload_count_locked(*handle) == 0 &&
                       mount::unmount_busy_state(*handle) == 0;
            }))
            return "the disk did not settle";
        return {};
    }

    std::shared_ptr<mount::MountHandle> mounted_handle() {
        return state_->mounts.with([](auto& mounts) -> std::shared_ptr<mount::MountHandle> {
            const auto found = mounts.find(app::disk_key("local", kDiskName));
            return found == mounts.end() ? nullptr : found->second;
        });
    }

    // Every entry out of the table; the handles' unmount sequences run here.
    void take_mounted() {
        auto handles = state_->mounts.with([](auto& mounts) { return std::exchange(mounts, {}); });
        handles.clear();
    }

    std::expected<void, std::string> unmount() {
        return run_task(
            commands::unmount_disk(*state_, pool_.get_executor(), kDiskName, "local", false));
    }

    [[nodiscard]] app::AppState& state() { return *state_; }

  private:
    [[nodiscard]] std::filesystem::path root() const { return folder_.path() / "unita"; }

    velmora::storage::testing::TempFolder folder_;
    velmora::storage::testing::ScopedEnv env_;
    std::string failure_;
    std::shared_ptr<HeldPuts> puts_;
    std::shared_ptr<engine::Space> space_;
    std::shared_ptr<app::AppState> state_ =
        app::new_app_state(folder_.path() / "config.json", app::Session{});
    boost::asio::thread_pool pool_{2};
};

// A file written on the drive while the puts are held, then the deferred close; the puts go
// again and the worker finalises before the entry leaves the table.
void deferred_close(UnmountBench& bench, int files) {
    if (const std::string failed = bench.mount_quiet(); !failed.empty()) {
        std::printf("unmount at %6d files, deferred: no quiet drive (%s)\n", files, failed.c_str());
        return;
    }
    const auto handle = bench.mounted_handle();
    bench.puts_held(true);
    std::ofstream(bench.drive_folder() / "nuovo.txt") << "in attesa";
    const bool pending = within_limit([&] {
        return mount::pending_upload_count_locked(*handle) > 0 &&
               mount::unmount_busy_state(*handle) == 0;
    });
    std::filesystem::remove(bench.log());
    const auto start = Clock::now();
    const auto closed = bench.unmount();
    const double call_ms = millis_since(start);
    bench.puts_held(false);
    const bool finalized = within_limit([&] { return mount::mount_finalized_get(*handle); });
    std::printf(
        "unmount at %6d files, deferred (%s): ckpt_ms %s, the call %.0f ms%s%s\n", files,
        pending ? "a chunk pending" : "nothing pending",
        millis_text(logged_millis(bench.log(), "[timing] unmount.deferred ", "detach+ckpt_ms="))
            .c_str(),
        call_ms, failure_note(closed).c_str(),
        finalized ? "" : "; the worker did not finalise in time");
    bench.take_mounted();
}

void immediate_close(UnmountBench& bench, int files) {
    if (const std::string failed = bench.mount_quiet(); !failed.empty()) {
        std::printf("unmount at %6d files, immediate: no quiet drive (%s)\n", files,
                    failed.c_str());
        return;
    }
    std::filesystem::remove(bench.log());
    const auto start = Clock::now();
    const auto closed = bench.unmount();
    const double call_ms = millis_since(start);
    const std::string prefix = "[timing] unmount.immediate ";
    std::printf("unmount at %6d files, immediate: drop_ms %s, sync_ms %s, the call %.0f ms%s\n",
                files, millis_text(logged_millis(bench.log(), prefix, "drop_ms=")).c_str(),
                millis_text(logged_millis(bench.log(), prefix, "sync_ms=")).c_str(), call_ms,
                failure_note(closed).c_str());
    bench.take_mounted();
}

// A thread holds the disk's fs lock, as a write does, while unmount_disk's choice waits for it
// under the table's lock; another thread looks another disk up in the table without pause.
void busy_check_table_hold(UnmountBench& bench, int files) {
    if (const std::string failed = bench.mount_quiet(); !failed.empty()) {
        std::printf("busy check at %6d files: no quiet drive (%s)\n", files, failed.c_str());
        return;
    }
    // Only the fs state is kept here, so the handle's last reference still drops in the command.
    const mount::SharedFsHandle fs = bench.mounted_handle()->fs;
    std::atomic<bool> done{false};
    double longest_wait_ms = 0;
    std::size_t lookups = 0;
    std::thread reader([&] {
        const app::DiskKey other = app::disk_key("local", "Altro");
        while (!done.load()) {
            const auto start = Clock::now();
            (void)bench.state().mounts.with(
                [&](const auto& mounts) { return mounts.contains(other); });
            longest_wait_ms = std::max(longest_wait_ms, millis_since(start));
            ++lookups;
        }
    });
    std::promise<void> locked;
    std::thread writer([&] {
        const std::lock_guard held(fs->mutex);
        locked.set_value();
        std::this_thread::sleep_for(kFsLockHold);
    });
    locked.get_future().wait();
    std::filesystem::remove(bench.log());
    const auto start = Clock::now();
    const auto closed = bench.unmount();
    const double answer_ms = millis_since(start);
    writer.join();
    done = true;
    reader.join();
    const auto dropped = logged_millis(bench.log(), "[timing] unmount.immediate ", "drop_ms=");
    std::printf(
        "busy check at %6d files, fs lock held %lld ms by a write: longest table lookup %.1f ms "
        "(%zu lookups), unmount_disk answered in %.0f ms (drop_ms %s)%s\n",
        files, static_cast<long long>(kFsLockHold.count()), longest_wait_ms, lookups, answer_ms,
        millis_text(dropped).c_str(), failure_note(closed).c_str());
    bench.take_mounted();
}

void unmount_at(int files) {
    UnmountBench bench;
    if (!bench.failure().empty()) {
        std::printf("unmount at %6d files: no space (%s)\n", files, bench.failure().c_str());
        return;
    }
    const auto setup = Clock::now();
    if (const std::string failed = bench.write_disk(files); !failed.empty()) {
        std::printf("unmount at %6d files: the disk could not be written (%s)\n", files,
                    failed.c_str());
        return;
    }
    std::printf("unmount at %6d files: disk written in %.1f s\n", files,
                millis_since(setup) / 1000);
    deferred_close(bench, files);
    immediate_close(bench, files);
    busy_check_table_hold(bench, files);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!velmora::winfsp::FileSystem::host_available()) {
        std::printf("unmount: skipped, /dev/fuse cannot be opened here\n");
        return 0;
    }
    std::printf(
        "unmount: ckpt_ms, drop_ms and sync_ms are read from the command's [timing] lines in "
        "the diagnostic log; the call times are measured around unmount_disk\n");
    for (const int files : {1000, 100000}) unmount_at(files);
    return 0;
}
