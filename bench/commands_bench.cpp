// The command layer's costs. In process: a trivial synchronous call dispatched and answered,
// and a trivial asynchronous one until its task has answered. Over the bridge: the round trip
// of a synchronous call from pages on real WebSockets, p50 and p99, with 1 and with 50 pages
// calling at once. The records' writer: MB/s for a disk list of 50 disks, each with 10,000
// points of size history. "stato_operazioni" (the listing and its record text) over 20 running
// operations, p50 and p99, while 4 threads each write progress into their own entries at 1 kHz.
// The mounted-disks table: how long a lookup waits while a drive starts (real drives; skipped
// where none can start). The walkers over the mounted disks (all_open_handles,
// count_copies_in_progress, open_files_for_write): how long each holds the mounts table with 5
// drives of this process holding 1,000 open handles each (skipped without /dev/fuse).
// "upload_status" over the bridge: its round trip while another disk's fs lock is held for 2 s
// (as a long write holds it), while the polled disk's own lock is held so, and while another
// drive starts and stops (real drives). mount_disk's open_ms and whole time over disks of
// 1,000 to 100,000 files and 0 to 63 journal deltas, gets at once and 20 ms late, and a
// re-attach's time (mount_disk_timings.hpp). The storages-usage answer's times
// (storage_space_timings.hpp). "logout" over mounted drives with pending changes and a
// cloud-mode "change_password" (sign_out_timings.hpp). The version history's session-mutex
// wait and UTF-8 check (version_history_timings.hpp). A select_space's wait behind a step-up
// (step_up_wait.hpp). Prints figures; never fails.

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/app/mount_activity.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/app/operations.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/disk_access/mount_at_letter.hpp>
#include <velmora/commands/disks/disk_cache.hpp>
#include <velmora/commands/disks/drive_letters.hpp>
#include <velmora/commands/disks/open_handles.hpp>
#include <velmora/commands/disks/sync_now.hpp>
#include <velmora/commands/disks/verify_disk.hpp>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/commands/records/disk_records.hpp>
#include <velmora/commands/records/json_text.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/desktop/testing/running_app.hpp>
#include <velmora/engine/content_staging.hpp>
#include <velmora/engine/disk_handle_queries.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/publication.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/engine/unreferenced_release.hpp>
#include <velmora/fs/file_open.hpp>
#include <velmora/fs/file_write.hpp>
#include <velmora/fs/open_handles.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/winfsp/file_system.hpp>

#include "disks/cloud_space.hpp"
#include "memory_disk.hpp"
#include "memory_phase.hpp"
#include "mount_disk_timings.hpp"
#include "sign_out_timings.hpp"
#include "step_up_wait.hpp"
#include "storage_space_timings.hpp"
#include "version_history_timings.hpp"

namespace {

namespace app = velmora::app;
namespace commands = velmora::commands;
namespace desktop = velmora::desktop;
using Clock = std::chrono::steady_clock;

constexpr int kInProcessCalls = 100000;
constexpr int kBridgeCalls = 2000;
constexpr int kCallers = 50;
constexpr int kListedDisks = 50;
constexpr int kSizePoints = 10000;
constexpr int kListWrites = 5;
constexpr int kDriveStarts = 5;
constexpr auto kLockHeld = std::chrono::seconds(2);
constexpr int kHandlesPerDisk = 1000;
constexpr int kListedOperations = 20;
constexpr int kOperationListings = 20000;
constexpr int kProgressWriters = 4;
constexpr int kWalkedDisks = 5;
constexpr int kWalks = 20;

std::atomic<int> answered{0};

void trivial_sync(commands::CommandContext& context) {
    context.call.reply.succeed(nullptr);
}

velmora::Task<void> trivial_async(commands::CommandContext& context) {
    context.call.reply.succeed(nullptr);
    answered.fetch_add(1, std::memory_order_relaxed);
    co_return;
}

commands::CommandTable bench_commands() {
    commands::CommandTable table = commands::program_commands();
    table.add(commands::sync_command<trivial_sync>("prova_sync"));
    table.add(commands::async_command<trivial_async>("prova_async"));
    return table;
}

double us_per_call(Clock::duration took, int calls) {
    return std::chrono::duration<double, std::micro>(took).count() / calls;
}

void in_process(desktop::App& app, const commands::CommandTable& table) {
    const auto call = [&](const char* name) {
        desktop::Call made{name, nlohmann::json::object(), desktop::Reply({}, 1), ""};
        (void)commands::dispatch(table, app, made);
    };
    auto start = Clock::now();
    for (int i = 0; i < kInProcessCalls; ++i) call("prova_sync");
    std::printf("in process, sync call:  %.2f us\n",
                us_per_call(Clock::now() - start, kInProcessCalls));
    start = Clock::now();
    for (int i = 0; i < kInProcessCalls; ++i) call("prova_async");
    while (answered.load() < kInProcessCalls) std::this_thread::yield();
    std::printf("in process, async call: %.2f us (until answered)\n",
                us_per_call(Clock::now() - start, kInProcessCalls));
}

// Each page calls in turn; the round trip of every call, in microseconds.
std::vector<double> round_trips(desktop::testing::RunningApp& run, int pages, int calls) {
    std::vector<std::vector<double>> taken(pages);
    std::vector<std::thread> callers;
    for (int p = 0; p < pages; ++p) {
        callers.emplace_back([&, p] {
            desktop::testing::Page page(run.port(), run.token());
            for (int i = 0; i < calls / pages; ++i) {
                const auto start = Clock::now();
                page.call(i, "prova_sync");
                (void)page.next_answer();
                taken[p].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        });
    }
    for (auto& caller : callers) caller.join();
    std::vector<double> all;
    for (const auto& one : taken) all.insert(all.end(), one.begin(), one.end());
    std::ranges::sort(all);
    return all;
}

void bridge(desktop::testing::RunningApp& run) {
    for (const int pages : {1, kCallers}) {
        const auto taken = round_trips(run, pages, kBridgeCalls);
        std::printf("bridge round trip, %2d pages: p50 %.0f us, p99 %.0f us (%zu calls)\n", pages,
                    taken[taken.size() / 2], taken[taken.size() * 99 / 100], taken.size());
    }
}

void record_writer() {
    std::vector<commands::DiskListEntry> disks(kListedDisks);
    for (int d = 0; d < kListedDisks; ++d) {
        disks[d].id = std::string(32, 'a');
        disks[d].name = "Disco " + std::to_string(d);
        disks[d].space = "local";
        for (int p = 0; p < kSizePoints; ++p) {
            disks[d].size_history.push_back(commands::SizePoint{
                static_cast<std::uint64_t>(1700000000 + p), static_cast<std::uint64_t>(p) << 20,
                static_cast<std::uint64_t>(p), "auto", "Istantanea automatica"});
        }
    }
    std::size_t bytes = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kListWrites; ++i)
        bytes += commands::record_text(nlohmann::ordered_json(disks)).size();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("records: %d disks of %d size points, %.1f MB written at %.0f MB/s\n", kListedDisks,
                kSizePoints, static_cast<double>(bytes) / kListWrites / 1e6, bytes / seconds / 1e6);
}

double percentile(std::vector<double> values, int percent) {
    std::ranges::sort(values);
    return values.empty() ? 0 : values[values.size() * percent / 100];
}

// A reader looks disks up in the mounted-disks table without pause while drives start and stop.
void table_lookups_while_drives_start() {
    const velmora::storage::testing::TempFolder folder;
    ::setenv("VELMORA_MOUNT_ROOT", (folder.path() / "unita").c_str(), 1);
    ::setenv("VELMORA_DIAG_FILE", (folder.path() / "diag.log").c_str(), 1);
    auto stores = velmora::storage::open_local_backend(folder.path() / "spazio");
    if (!stores) return;
    auto state = app::new_app_state(folder.path() / "config.json", app::Session{});
    state->open_folder = [](const std::filesystem::path&) {};  // no file manager opens
    state->session.session.local_space = app::open_space(
        std::make_shared<const velmora::crypto::LockedKey>(velmora::crypto::random_locked_key()),
        stores->store, stores->backend);
    const app::DiskKey key = app::disk_key("local", "Disco");

    std::atomic<bool> done{false};
    std::vector<double> waits;
    std::thread reader([&] {
        while (!done.load()) {
            const auto start = Clock::now();
            (void)state->mounts.with([&](const auto& mounts) { return mounts.contains(key); });
            waits.push_back(us_per_call(Clock::now() - start, 1));
        }
    });
    std::vector<double> starts;
    for (int i = 0; i < kDriveStarts; ++i) {
        const auto start = Clock::now();
        const auto mounted = velmora::storage::testing::run_task(
            commands::mount_at_letter(*state, "Disco", *commands::Drive::parse("X:"), "local"));
        if (!mounted) {
            std::printf("mounted-disks table: no drive could start (%s)\n",
                        mounted.error().c_str());
            break;
        }
        starts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        auto handle = state->mounts.with(
            [&](auto& mounts) { return std::move(mounts.extract(key).mapped()); });
        handle.reset();  // the unmount, outside the table's lock
    }
    done = true;
    reader.join();
    if (starts.empty() || waits.empty()) return;
    std::printf(
        "mounted-disks table while a drive starts (%.0f ms a mount): lookup p50 %.2f us, "
        "p99 %.2f us, max %.0f us over %zu lookups\n",
        percentile(starts, 50), percentile(waits, 50), percentile(waits, 99),
        *std::ranges::max_element(waits), waits.size());
}

// Each writer in turn writes one of its own entries once a millisecond, until told to end.
std::vector<std::thread> progress_writers(const std::vector<app::OperationGuard>& guards,
                                          const std::atomic<bool>& ending,
                                          std::atomic<std::uint64_t>& writes) {
    std::vector<std::thread> writers;
    for (int w = 0; w < kProgressWriters; ++w) {
        writers.emplace_back([&, w] {
            std::vector<velmora::state::ProgressCallback> own;
            for (std::size_t i = w; i < guards.size(); i += kProgressWriters)
                own.push_back(guards[i].progress());
            auto next = Clock::now();
            for (std::uint64_t n = 0; !ending.load(); ++n) {
                own[n % own.size()](n, std::uint64_t{1} << 30);
                writes.fetch_add(1, std::memory_order_relaxed);
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
            }
        });
    }
    return writers;
}

void operations_listing(app::AppState& state) {
    std::vector<app::OperationGuard> guards;
    guards.reserve(kListedOperations);
    for (int i = 0; i < kListedOperations; ++i) {
        guards.push_back(
            app::begin_operation(state, "local", "Disco " + std::to_string(i), "export"));
    }
    std::atomic<bool> ending{false};
    std::atomic<std::uint64_t> writes{0};
    auto writers = progress_writers(guards, ending, writes);
    std::vector<double> taken;
    taken.reserve(kOperationListings);
    std::size_t bytes = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kOperationListings; ++i) {
        const auto one = Clock::now();
        bytes += commands::record_text(app::list_operations(state)).size();
        taken.push_back(std::chrono::duration<double, std::micro>(Clock::now() - one).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ending = true;
    for (auto& writer : writers) writer.join();
    std::ranges::sort(taken);
    std::printf(
        "stato_operazioni, %d entries, %d writers at 1 kHz: p50 %.1f us, p99 %.1f us "
        "(%d calls of %zu bytes, %.0f progress writes/s)\n",
        kListedOperations, kProgressWriters, taken[taken.size() / 2],
        taken[taken.size() * 99 / 100], kOperationListings, bytes / kOperationListings,
        static_cast<double>(writes.load()) / seconds);
}

// A new file on the disk's state held open for writing for each handle, as a copy holds it;
// their ids.
std::vector<std::uint64_t> open_handles(velmora::mount::SharedFs& shared, int disk) {
    namespace fs = velmora::fs;
    std::vector<std::uint64_t> ids;
    std::lock_guard lock(shared.mutex);
    for (int h = 0; h < kHandlesPerDisk; ++h) {
        const std::string path = "/copia-" + std::to_string(disk) + "-" + std::to_string(h);
        const auto id = fs::fs_create(shared.state, path);
        if (!id) continue;
        fs::mark_handle_writable(shared.state, *id);
        ids.push_back(*id);
    }
    return ids;
}

// One more byte through each handle, so that each counts as a copy in progress for 2 s.
void write_through(velmora::mount::SharedFs& shared, const std::vector<std::uint64_t>& ids,
                   std::uint64_t offset) {
    namespace fs = velmora::fs;
    const std::uint8_t byte = 'x';
    std::lock_guard lock(shared.mutex);
    for (const std::uint64_t id : ids) {
        (void)velmora::mount::run_on_mount_runtime(
            fs::fs_write(shared.state, id, offset, std::span(&byte, 1)));
    }
}

template <class Walk>
void time_walk(const char* name, Walk walk) {
    std::size_t seen = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kWalks; ++i) seen = walk();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("walkers, %d drives x %d handles: %-24s %.2f ms (%zu seen)\n", kWalkedDisks,
                kHandlesPerDisk, name, ms / kWalks, seen);
}

void mount_walkers(app::AppState& state) {
    namespace mount = velmora::mount;
    if (!velmora::winfsp::FileSystem::host_available()) {
        std::printf("walkers: skipped, /dev/fuse cannot be opened here\n");
        return;
    }
    velmora::storage::testing::TempFolder root;
    velmora::winfsp::HostSettings settings{root.path(), std::chrono::milliseconds(500)};
    std::vector<mount::SharedFsHandle> disks;
    for (int d = 0; d < kWalkedDisks; ++d) {
        const std::string drive{static_cast<char>('P' + d), ':'};
        auto handle = mount::mount_disk_thread(mount::testing::memory_disk(), drive,
                                               mount::SnapshotPolicy{}, std::nullopt, settings);
        if (!handle) {
            std::printf("walkers: skipped, %s\n",
                        mount::mount_init_error_text(handle.error()).c_str());
            state.mounts.with([](auto& mounts) { mounts.clear(); });
            return;
        }
        disks.push_back((*handle)->fs);
        state.mounts.with([&](auto& mounts) {
            mounts[{"local", "Disco " + std::to_string(d)}] = std::move(*handle);
        });
    }
    std::vector<std::vector<std::uint64_t>> handles;
    for (int d = 0; d < kWalkedDisks; ++d) handles.push_back(open_handles(*disks[d], d));
    const auto writing = Clock::now();
    for (int d = 0; d < kWalkedDisks; ++d) write_through(*disks[d], handles[d], 0);
    std::printf("walkers: a byte written through each of the %d handles in %.0f ms\n",
                kWalkedDisks * kHandlesPerDisk,
                std::chrono::duration<double, std::milli>(Clock::now() - writing).count());
    // Within the 2 s after their writes the handles are copies in progress.
    time_walk("all_open_handles", [&] { return commands::all_open_handles(state).size(); });
    time_walk("count_copies_in_progress",
              [&] { return static_cast<std::size_t>(app::count_copies_in_progress(state)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    // Then they are files held open for writing.
    time_walk("open_files_for_write", [&] { return app::open_files_for_write(state).size(); });
    state.mounts.with([](auto& mounts) { mounts.clear(); });
}

// A signed-in local space whose disks mount under a folder of its own, served with the program's
// commands; no file manager opens.
struct MountingProgram {
    MountingProgram() {
        state->open_folder = [](const std::filesystem::path&) {};
        ::setenv("VELMORA_MOUNT_ROOT", (folder.path() / "unita").c_str(), 1);
        ::setenv("VELMORA_DIAG_FILE", (folder.path() / "diag.log").c_str(), 1);
        auto stores = velmora::storage::open_local_backend(folder.path() / "spazio");
        if (stores) {
            state->session.session.local_space =
                app::open_space(std::make_shared<const velmora::crypto::LockedKey>(
                                    velmora::crypto::random_locked_key()),
                                stores->store, stores->backend);
        }
    }
    // The drives are released at the end, outside the table's lock.
    ~MountingProgram() {
        const auto handles = state->mounts.with([](auto& mounts) {
            std::vector<std::shared_ptr<velmora::mount::MountHandle>> taken;
            for (auto& [key, handle] : mounts) taken.push_back(std::move(handle));
            mounts.clear();
            return taken;
        });
    }

    std::expected<bool, std::string> mount(const char* name, const char* drive) {
        return velmora::storage::testing::run_task(
            commands::mount_at_letter(*state, name, *commands::Drive::parse(drive), "local"));
    }
    std::shared_ptr<velmora::mount::MountHandle> mounted(const char* name) {
        return state->mounts.with([&](auto& mounts) {
            const auto found = mounts.find(app::disk_key("local", name));
            return found == mounts.end() ? nullptr : found->second;
        });
    }
    void unmount(const char* name) {
        auto handle = state->mounts.with([&](auto& mounts) {
            return std::move(mounts.extract(app::disk_key("local", name)).mapped());
        });
        handle.reset();  // outside the table's lock
    }

    const velmora::storage::testing::TempFolder folder;
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
    desktop::testing::RunningApp run{[this] {
        desktop::Builder builder;
        builder.manage(state).invoke_handler(commands::invoke_handler);
        return builder;
    }()};
};

// Round trips of "upload_status" for the disk, in microseconds, until `busy` ends.
std::vector<double> upload_status_trips(desktop::testing::RunningApp& run, const char* name,
                                        const std::atomic<bool>& busy) {
    desktop::testing::Page page(run.port(), run.token());
    std::vector<double> trips;
    for (int i = 0; busy.load(); ++i) {
        const auto start = Clock::now();
        page.call(i, "upload_status", {{"name", name}, {"space", "local"}});
        (void)page.next_answer();
        trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return trips;
}

void print_trips(const char* what, const std::vector<double>& trips) {
    if (trips.empty()) return;
    std::printf("upload_status round trip %s: p50 %.0f us, p99 %.0f us, max %.0f us (%zu calls)\n",
                what, percentile(trips, 50), percentile(trips, 99),
                *std::ranges::max_element(trips), trips.size());
}

// Holds the disk's fs lock for kLockHeld on a thread of its own while the page polls.
std::vector<double> trips_while_locked(MountingProgram& program,
                                       const std::shared_ptr<velmora::mount::MountHandle>& locked) {
    std::atomic<bool> busy{true};
    std::thread holder([&] {
        const std::lock_guard held(locked->fs->mutex);
        std::this_thread::sleep_for(kLockHeld);
        busy = false;
    });
    auto trips = upload_status_trips(program.run, "Misurato", busy);
    holder.join();
    return trips;
}

void upload_status_while_disks_work() {
    MountingProgram program;
    for (const auto& [name, drive] : {std::pair{"Misurato", "X:"}, std::pair{"Occupato", "Y:"}}) {
        if (const auto mounted = program.mount(name, drive); !mounted) {
            std::printf("upload_status: no drive could start (%s)\n", mounted.error().c_str());
            return;
        }
    }
    print_trips("while another disk's fs lock is held 2 s",
                trips_while_locked(program, program.mounted("Occupato")));
    print_trips("while its own disk's fs lock is held 2 s",
                trips_while_locked(program, program.mounted("Misurato")));

    std::atomic<bool> busy{true};
    std::vector<double> starts;
    std::thread starter([&] {
        for (int i = 0; i < kDriveStarts; ++i) {
            const auto start = Clock::now();
            if (!program.mount("Avvio", "W:")) break;
            starts.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            program.unmount("Avvio");
        }
        busy = false;
    });
    const auto trips = upload_status_trips(program.run, "Misurato", busy);
    starter.join();
    char what[96];
    std::snprintf(what, sizeof what, "while a drive starts (%.0f ms a mount)",
                  percentile(starts, 50));
    print_trips(what, trips);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    velmora::storage::testing::TempFolder folder;
    auto state = app::new_app_state(folder.path() / "config.json", app::Session{});
    const commands::CommandTable table = bench_commands();
    desktop::Builder builder;
    builder.manage(state).invoke_handler([&table](desktop::App& app, desktop::Call& call) {
        return commands::dispatch(table, app, call);
    });
    desktop::testing::RunningApp run(std::move(builder));
    in_process(run.app(), table);
    bridge(run);
    record_writer();
    table_lookups_while_drives_start();
    operations_listing(*state);
    mount_walkers(*state);
    upload_status_while_disks_work();
    velmora::bench::mount_disk_timings();
    velmora::bench::storage_space_timings();
    velmora::bench::sign_out_timings();
    velmora::bench::version_history_timings();
    velmora::bench::select_space_during_step_up();
    return 0;
}
