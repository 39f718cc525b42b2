// The read-only views' drive start against the mounted-disks table (skipped without
// /dev/fuse). For a local disk of 1,000 and of 100,000 files: how long open_view takes to put
// the disk on a drive, and meanwhile the longest wait of a table lookup made without pause by
// another thread. The view shows the disk's current files; a snapshot's tree starts the same
// way. Prints figures; never fails.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <velmora/app/app_state.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/view_key.hpp>
#include <velmora/commands/disk_access/view_registry.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/disk_opening.hpp>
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
namespace storage = velmora::storage;
using velmora::storage::testing::run_task;
using Clock = std::chrono::steady_clock;

constexpr const char* kDiskName = "Grande";

double millis_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct LookupWaits {
    double longest_ms = 0;
    std::size_t lookups = 0;
};

// open_view of the disk while another thread looks another disk up in the table.
void view_start_at(int files) {
    storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    env.set("VELMORA_MOUNT_ROOT", (folder.path() / "unita").string());
    auto stores = storage::open_local_backend(folder.path() / "spazio");
    if (!stores) {
        std::printf("view start at %6d files: no space (%s)\n", files, stores.error().c_str());
        return;
    }
    const auto space = app::open_space(
        std::make_shared<const velmora::crypto::LockedKey>(velmora::crypto::random_locked_key()),
        stores->store, stores->backend);
    const auto setup = Clock::now();
    if (const std::string failed = velmora::bench::write_small_files_disk(*space, kDiskName, files);
        !failed.empty()) {
        std::printf("view start at %6d files: the disk could not be written (%s)\n", files,
                    failed.c_str());
        return;
    }
    std::printf("view start at %6d files: disk written in %.1f s\n", files,
                millis_since(setup) / 1000);
    auto disk = run_task(engine::open_existing_disk(*space, kDiskName));
    if (!disk) {
        std::printf("view start at %6d files: no disk (%s)\n", files,
                    disk.error().message().c_str());
        return;
    }

    const auto state = app::new_app_state(folder.path() / "config.json", app::Session{});
    state->open_folder = [](const std::filesystem::path&) {};  // no file manager opens
    std::atomic<bool> done{false};
    LookupWaits waits;
    std::thread reader([&] {
        const app::DiskKey other = app::disk_key("local", "Altro");
        while (!done.load()) {
            const auto start = Clock::now();
            (void)state->mounts.with([&](const auto& mounts) { return mounts.contains(other); });
            waits.longest_ms = std::max(waits.longest_ms, millis_since(start));
            ++waits.lookups;
        }
    });
    const auto start = Clock::now();
    const auto drive = commands::open_view(
        *state, app::view_key(app::ViewKind::snapshot, "local", kDiskName), std::move(*disk));
    const double start_ms = millis_since(start);
    done = true;
    reader.join();
    std::printf(
        "view start at %6d files: open_view %.0f ms (%s), longest table lookup meanwhile %.2f ms "
        "(%zu lookups)\n",
        files, start_ms, drive ? drive->c_str() : drive.error().c_str(), waits.longest_ms,
        waits.lookups);
    auto handles = state->mounts.with([](auto& mounts) { return std::exchange(mounts, {}); });
    handles.clear();
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!velmora::winfsp::FileSystem::host_available()) {
        std::printf("views: skipped, /dev/fuse cannot be opened here\n");
        return 0;
    }
    for (const int files : {1000, 100000}) view_start_at(files);
    return 0;
}
