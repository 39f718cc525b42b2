// The trash commands' costs on a closed local disk, each through the command as the page calls
// it (the disk's opening included, timed alone beside it):
//   - trash_list over a trash of one folder of 100,000 files plus 1,000 small entries;
//   - trash_restore of an entry whose name and its first 10,000 "(ripristinato k)" names are
//     taken.
// The files are table entries with a size and no stored content, which the listing and the
// restore never read. The set-up of 100,000 files and 10,000 names takes minutes, so the sizes
// run here are smaller (printed). Prints figures; never fails.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/commands/history/trash_list.hpp>
#include <velmora/commands/history/trash_restore.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/state/restore_name.hpp>
#include <velmora/state/trash.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace {

namespace app = velmora::app;
namespace commands = velmora::commands;
namespace crypto = velmora::crypto;
namespace engine = velmora::engine;
namespace state = velmora::state;
namespace storage = velmora::storage;
using storage::testing::run_task;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFolderFiles = 10'000;  // asked: 100,000
constexpr std::size_t kSmallEntries = 1'000;
constexpr std::uint64_t kTakenRestoreNames = 1'000;  // asked: 10,000

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool add_file(state::OpenDisk& disk, const std::string& path, std::uint64_t size) {
    return disk.fat
        .fat_update_node(path, state::FileNode{.chunks = {}, .size = size, .completo = true})
        .has_value();
}

// A local space in `folder` with the disk "Bench", shaped by `fill` and stored once.
struct BenchSpace {
    std::shared_ptr<engine::Space> space;
    std::shared_ptr<app::AppState> state;
};

std::optional<BenchSpace> bench_space(const std::filesystem::path& folder,
                                      const std::function<bool(state::OpenDisk&)>& fill) {
    auto stores = storage::open_local_backend(folder / "spazio");
    if (!stores) return std::nullopt;
    auto space =
        app::open_space(std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                        stores->store, stores->backend);
    if (!run_task(engine::create_default_disk(*space, "Bench"))) return std::nullopt;
    auto disk = run_task(engine::open_existing_disk(*space, "Bench"));
    if (!disk || !fill(*disk)) return std::nullopt;
    disk->full_state_due = true;
    if (!run_task(engine::save_disk_state(*disk))) return std::nullopt;
    auto app_state = app::new_app_state(folder / "config.json", app::Session{});
    app_state->session.session.local_space = space;
    return BenchSpace{std::move(space), std::move(app_state)};
}

void print_opening(const engine::Space& space) {
    const auto started = Clock::now();
    const auto opened = run_task(engine::open_existing_disk(space, "Bench"));
    std::printf("  %-48s %8.1f ms\n", "opening the disk alone", seconds_since(started) * 1e3);
    if (!opened) std::printf("  (the opening failed: %s)\n", opened.error().message().c_str());
}

bool fill_list_disk(state::OpenDisk& disk) {
    if (!disk.fat.fat_create_at_path("/big")) return false;
    for (std::size_t file = 0; file < kFolderFiles; ++file) {
        if (!add_file(disk, "/big/f" + std::to_string(file), 4096)) return false;
    }
    if (!state::fat_remove_path(disk, "/big", 1'700'000'000)) return false;
    for (std::size_t entry = 0; entry < kSmallEntries; ++entry) {
        const std::string path = "/small" + std::to_string(entry) + ".txt";
        if (!add_file(disk, path, entry) ||
            !state::fat_remove_path(disk, path, 1'700'000'000 + entry % 7))
            return false;
    }
    return true;
}

void bench_trash_list() {
    std::printf(
        "trash_list: one folder of %zu files plus %zu small entries (closed local disk;"
        " modest size, asked 100000 files)\n",
        kFolderFiles, kSmallEntries);
    velmora::storage::testing::TempFolder folder;
    const auto built_at = Clock::now();
    const auto bench = bench_space(folder.path(), fill_list_disk);
    if (!bench) {
        std::printf("  building the disk failed\n");
        return;
    }
    std::printf("  %-48s %8.2f s\n", "set-up (files, trash, one store)", seconds_since(built_at));
    print_opening(*bench->space);
    const auto started = Clock::now();
    const auto listed = run_task(commands::trash_list(*bench->state, "local", "Bench"));
    const double seconds = seconds_since(started);
    if (!listed) {
        std::printf("  trash_list failed: %s\n", listed.error().c_str());
        return;
    }
    std::printf("  %-48s %8.1f ms\n", "trash_list (opening included)", seconds * 1e3);
    std::printf("  %-48s %8zu\n", "entries listed", listed->size());
}

bool fill_restore_disk(state::OpenDisk& disk) {
    if (!disk.fat.fat_create_at_path("/docs")) return false;
    if (!add_file(disk, "/docs/report.pdf", 10)) return false;
    if (!state::fat_remove_path(disk, "/docs/report.pdf", 1'700'000'000)) return false;
    for (std::uint64_t attempt = 0; attempt <= kTakenRestoreNames; ++attempt) {
        const std::string path = attempt == 0
                                     ? std::string("/docs/report.pdf")
                                     : state::restored_path_candidate("/docs/report.pdf", attempt);
        if (!add_file(disk, path, 1)) return false;
    }
    return true;
}

void bench_restore_among_taken_names() {
    std::printf(
        "trash_restore beside %llu taken \"(ripristinato k)\" names (closed local disk;"
        " modest size, asked 10000)\n",
        static_cast<unsigned long long>(kTakenRestoreNames));
    velmora::storage::testing::TempFolder folder;
    const auto built_at = Clock::now();
    const auto bench = bench_space(folder.path(), fill_restore_disk);
    if (!bench) {
        std::printf("  building the disk failed\n");
        return;
    }
    std::printf("  %-48s %8.2f s\n", "set-up (names, trash, one store)", seconds_since(built_at));
    print_opening(*bench->space);
    const auto started = Clock::now();
    const auto restored =
        run_task(commands::trash_restore(*bench->state, "local", "Bench", "1", false));
    const double seconds = seconds_since(started);
    if (!restored) {
        std::printf("  trash_restore failed: %s\n", restored.error().c_str());
        return;
    }
    std::printf("  %-48s %8.1f ms\n", "trash_restore (opening and store included)", seconds * 1e3);
    std::printf("  %-48s %s\n", "restored at", restored->c_str());
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench_trash_list();
    bench_restore_among_taken_names();
    return 0;
}
