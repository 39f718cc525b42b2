// The quit's last step with uploads still pending: 1, 4 and 8 background sessions, each over a
// disk whose 8 MiB file waits in its chunk cache for an in-memory back end whose puts take
// 50 ms, are in the application's mounts table when exit_app runs on the framework's main
// thread; the time until it returns (every disk unmounted, its drain cut at the unmount's
// window). Prints figures; never fails.

#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>
#include <velmora/app/app_context.hpp>
#include <velmora/app/app_state.hpp>
#include <velmora/app/window_actions.hpp>
#include <velmora/desktop/desktop_app.hpp>
#include <velmora/fs/file_flush.hpp>
#include <velmora/fs/file_open.hpp>
#include <velmora/fs/file_write.hpp>
#include <velmora/fs/open_handles.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/mount/mount_services.hpp>

#include "memory_disk.hpp"

namespace {

namespace app = velmora::app;
namespace desktop = velmora::desktop;
namespace mount = velmora::mount;
namespace fs = velmora::fs;
namespace storage = velmora::storage;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 8 << 20;
constexpr auto kPutTime = std::chrono::milliseconds(50);

std::vector<std::uint8_t> noise(std::size_t length, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

// The disk with its file staged: written through a session made for that and dropped without a
// drain, so a session started on it has all of it to upload.
velmora::state::OpenDisk disk_with_pending_file(const mount::testing::CachedMemoryDisk& disk,
                                                std::uint32_t seed) {
    auto writer = mount::start_background_session(disk.create(), mount::SnapshotPolicy{});
    mount::mark_purged(*writer);
    {
        std::lock_guard lock(writer->fs->mutex);
        auto& state = writer->fs->state;
        const auto id = fs::fs_create(state, "/a.bin").value();
        fs::mark_handle_writable(state, id);
        const auto content = noise(kFileSize, seed);
        static_cast<void>(mount::run_on_mount_runtime(fs::fs_write(state, id, 0, content)));
        static_cast<void>(mount::run_on_mount_runtime(fs::fs_close(state, id)));
    }
    velmora::state::OpenDisk staged = std::move(writer->fs->state.disk);
    writer.reset();
    for (auto operation :
         {storage::BackendOperation::Put, storage::BackendOperation::PutReturningId}) {
        disk.faulty->add_fault(operation, storage::Fault::delay(kPutTime));
    }
    return staged;
}

// Runs the framework over `state` and times exit_app on its main thread.
double exit_app_millis(std::shared_ptr<app::AppState> state,
                       const std::filesystem::path& runtime_folder) {
    std::promise<desktop::App> ready;
    auto started = ready.get_future();
    desktop::Builder builder;
    builder.manage(state).setup([&ready](desktop::App& running) {
        ready.set_value(running);
        return std::expected<void, desktop::DesktopError>{};
    });
    desktop::RunOptions options;
    options.runtime_folder = runtime_folder;
    options.open_pages = false;
    std::thread run([&] { static_cast<void>(builder.run(app::build_context().value(), options)); });
    desktop::App running = started.get();
    std::promise<double> millis;
    boost::asio::post(running.main_loop(), [&] {
        const auto start = Clock::now();
        app::exit_app(running);
        millis.set_value(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    });
    const double taken = millis.get_future().get();
    run.join();
    return taken;
}

}  // namespace

int main() {
    std::printf("exit_app with pending uploads (%zu KiB a disk, puts of %lld ms)\n",
                kFileSize >> 10, static_cast<long long>(kPutTime.count()));
    for (const int disks : {1, 4, 8}) {
        velmora::storage::testing::TempFolder folder;
        std::vector<std::unique_ptr<mount::testing::CachedMemoryDisk>> backing;
        auto state = app::new_app_state(folder.path() / "config.json", app::Session{});
        std::vector<velmora::state::OpenDisk> staged;
        for (int n = 0; n < disks; ++n) {
            backing.push_back(std::make_unique<mount::testing::CachedMemoryDisk>());
            staged.push_back(disk_with_pending_file(*backing.back(), 7 + n));
        }
        // The sessions start their drains at once: all of them start just before the quit.
        std::uint64_t pending = 0;
        for (int n = 0; n < disks; ++n) {
            std::shared_ptr<mount::MountHandle> handle =
                mount::start_background_session(std::move(staged[n]), mount::SnapshotPolicy{});
            pending += mount::pending_upload_count_cached(*handle);
            state->mounts.with([&](auto& mounts) {
                mounts[{"locale", "Disco " + std::to_string(n)}] = std::move(handle);
            });
        }
        const double millis = exit_app_millis(std::move(state), folder.path());
        std::printf("  %d disk%s, %3llu chunks pending %10.1f ms\n", disks, disks == 1 ? " " : "s",
                    static_cast<unsigned long long>(pending), millis);
    }
    return 0;
}
