// The trash commands' costs on a closed local disk, each through the command as the page calls
// it (the disk's opening included, timed alone beside it):
//   - trash_list over a trash of one folder of 100,000 files plus 1,000 small entries;
//   - trash_restore of an entry whose name and its first 10,000 "(ripristinato k)" names are
//     taken.
// The files are table entries with a size and no stored content, which the listing and the
// restore never read. Before the state is stored, the listings nothing reaches any more are
// collected, as a mounted disk's finalise does. Prints figures; never fails.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/commands/history/trash_list.hpp>
#include <velmora/commands/history/trash_restore.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/unreferenced_release.hpp>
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

constexpr std::size_t kFolderFiles = 100'000;
// Bounds the cost of adding: 500 names write 1 + 2 + ... + 500 = 125,250 listing entries, so 200
// staging folders for 100,000 files write about 25 million, against about 5 billion if the names
// went straight into one folder.
constexpr std::size_t kFilesPerFolder = 500;
constexpr std::size_t kSmallEntries = 1'000;
constexpr std::uint64_t kTakenRestoreNames = 10'000;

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

// A step that fails gives nullopt, without its reason. The disk handle is local to this function
// and gone on return, so the timed commands have to open the disk from the stores in the folder.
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
    // This has to follow the fill: only then is it settled which listings the disk still reaches.
    // It is also the last step here that touches the disk.
    if (!run_task(engine::release_unreferenced(*disk))) return std::nullopt;
    auto app_state = app::new_app_state(folder / "config.json", app::Session{});
    app_state->session.session.local_space = space;
    return BenchSpace{std::move(space), std::move(app_state)};
}

// The opened disk is dropped on return, so the command timed next opens it again; this figure is
// the part of the command's time that goes to the opening.
void print_opening(const engine::Space& space) {
    const auto started = Clock::now();
    const auto opened = run_task(engine::open_existing_disk(space, "Bench"));
    std::printf("  %-48s %8.1f ms\n", "opening the disk alone", seconds_since(started) * 1e3);
    if (!opened) std::printf("  (the opening failed: %s)\n", opened.error().message().c_str());
}

// Gives `folder` the files `names` of `size` bytes at once: they are added in staging folders of
// kFilesPerFolder (each name added stores its folder's listing anew), whose entries then form
// the folder's one listing.
bool add_files_to_folder(state::OpenDisk& disk, const std::string& folder,
                         const std::vector<std::string>& names, std::uint64_t size) {
    // The folder has to exist: the resolved path is used without a test, and both fills create the
    // folder first. Entries already in it are kept, as the merge starts from them.
    auto listing = disk.fat.fat_dir_map(*disk.fat.fat_resolve_path(folder));
    if (!listing) return false;
    // With 10,001 names, as on the restore's disk, first runs 0, 500, ..., 10,000 and makes 21
    // staging folders; min cuts the last one to a single name.
    for (std::size_t first = 0; first < names.size(); first += kFilesPerFolder) {
        const std::string staging = "/staging" + std::to_string(first);
        if (!disk.fat.fat_create_at_path(staging)) return false;
        const std::size_t end = std::min(names.size(), first + kFilesPerFolder);
        for (std::size_t index = first; index < end; ++index) {
            if (!add_file(disk, staging + "/" + names[index], size)) return false;
        }
        // The entries are read before the staging path is unlinked, while it still resolves. The
        // unlinking goes through fat_unlink_path, not the fat_remove_path that fills the trash, so
        // the staging folders are no part of the trash being measured.
        auto staged = disk.fat.fat_dir_map(*disk.fat.fat_resolve_path(staging));
        if (!staged || !disk.fat.fat_unlink_path(staging)) return false;
        listing->merge(*staged);
    }
    // Until the rebind, the merged entries are held by listing alone and no path leads to them, so
    // a collection of unreachable nodes must not run before it.
    const auto hash = disk.fat.fat_put_node(state::Folder{std::move(*listing)});
    return disk.fat.fat_rebind_to_node(*disk.fat.fat_resolve_path(folder), hash).has_value();
}

bool fill_list_disk(state::OpenDisk& disk) {
    if (!disk.fat.fat_create_at_path("/big")) return false;
    std::vector<std::string> files;
    for (std::size_t file = 0; file < kFolderFiles; ++file) {
        files.push_back(std::to_string(file) + ".dat");
    }
    if (!add_files_to_folder(disk, "/big", files, 4096)) return false;
    if (!state::fat_remove_path(disk, "/big", 1'700'000'000)) return false;
    // A file is removed before the next is added, so the root's listing, stored anew at an
    // addition, stays short. Sizes run from 0 to 999, and the last argument takes seven values, so
    // 142 or 143 of these entries share each one.
    for (std::size_t entry = 0; entry < kSmallEntries; ++entry) {
        const std::string path = "/small" + std::to_string(entry) + ".txt";
        if (!add_file(disk, path, entry) ||
            !state::fat_remove_path(disk, path, 1'700'000'000 + entry % 7))
            return false;
    }
    return true;
}

void bench_trash_list() {
    std::printf("trash_list: one folder of %zu files plus %zu small entries (closed local disk)\n",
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

// The order matters: report.pdf goes to the trash before its name is taken again. The listing
// add_files_to_folder then reads lacks that name, so the 1-byte file can enter it; with the
// 10-byte file still there, merge would keep the old entry.
bool fill_restore_disk(state::OpenDisk& disk) {
    if (!disk.fat.fat_create_at_path("/docs")) return false;
    if (!add_file(disk, "/docs/report.pdf", 10)) return false;
    if (!state::fat_remove_path(disk, "/docs/report.pdf", 1'700'000'000)) return false;
    std::vector<std::string> taken{"report.pdf"};
    // Attempts 1 to 10,000 are taken, both ends included, so the first free name is that of
    // attempt 10,001; the "restored at" line lets a reader check it.
    for (std::uint64_t attempt = 1; attempt <= kTakenRestoreNames; ++attempt) {
        // sizeof counts the literal's closing null, so it is 5 + 1 = 6, the length of "/docs/":
        // the cut leaves the bare file name.
        taken.push_back(
            state::restored_path_candidate("/docs/report.pdf", attempt).substr(sizeof("/docs")));
    }
    return add_files_to_folder(disk, "/docs", taken, 1);
}

void bench_restore_among_taken_names() {
    std::printf("trash_restore beside %llu taken \"(ripristinato k)\" names (closed local disk)\n",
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
    // "1" is the id of the disk's one trash entry, made by the single fat_remove_path in
    // fill_restore_disk.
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
    // Has to come before the first output. With line buffering a finished figure shows at once
    // even when the output goes to a pipe or a file, which helps during the long set-ups.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench_trash_list();
    bench_restore_among_taken_names();
    return 0;
}
