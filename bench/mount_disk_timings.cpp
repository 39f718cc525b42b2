#include "mount_disk_timings.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/desktop/testing/running_app.hpp>
#include <velmora/engine/content_staging.hpp>
#include <velmora/engine/disk_handle_queries.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/engine/unreferenced_release.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/local_backend.hpp>
#include <velmora/storage/local_store.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/winfsp/file_system.hpp>

namespace velmora::bench {
namespace {

using storage::testing::run_task;
using Built = std::expected<void, std::string>;

constexpr int kFileCounts[] = {1000, 10000, 100000};
constexpr std::size_t kDeltaCounts[] = {0, 32, 63};
constexpr int kGetDelaysMs[] = {0, 20};
constexpr int kFolders = 100;
constexpr const char* kMeasuredDisk = "Misurato";

std::string file_path(int file) {
    return "/d" + std::to_string(file % kFolders) + "/f" + std::to_string(file);
}

// Files `from` to `to` of the measured disk, each of its own one-chunk content, then its whole
// state stored, which starts the journal again.
Built add_files(const engine::Space& space, int from, int to) {
    auto disk = run_task(engine::open_disk(space, kMeasuredDisk));
    if (!disk) return std::unexpected(disk.error().message());
    for (int d = 0; from == 0 && d < kFolders; ++d) {
        if (auto made = engine::disk_make_dir(*disk, "/d" + std::to_string(d)); !made)
            return std::unexpected(made.error().message());
    }
    for (int f = from; f < to; ++f) {
        const std::string text = "contenuto " + std::to_string(f);
        const std::vector<std::uint8_t> content(text.begin(), text.end());
        if (auto staged = run_task(engine::stage_file_content(*disk, file_path(f), content, true));
            !staged)
            return std::unexpected(staged.error().message());
    }
    // The folder nodes each write left behind go before the state is stored.
    if (auto released = run_task(engine::release_unreferenced(*disk)); !released)
        return std::unexpected(released.error().message());
    if (auto saved = run_task(engine::save_disk_state(*disk)); !saved)
        return std::unexpected(saved.error().message());
    return {};
}

// `count` more journal deltas, each a new folder saved alone.
Built add_deltas(const engine::Space& space, std::size_t count) {
    auto disk = run_task(engine::open_existing_disk(space, kMeasuredDisk));
    if (!disk) return std::unexpected(disk.error().message());
    for (std::size_t made_count = 0; made_count < count; ++made_count) {
        const std::string folder = "/delta-" + std::to_string(disk->journal_generation) + "-" +
                                   std::to_string(disk->journal_counter);
        if (auto made = engine::disk_make_dir(*disk, folder); !made)
            return std::unexpected(made.error().message());
        if (auto saved = run_task(engine::commit_disk_state(*disk, engine::CommitMode::Save));
            !saved)
            return std::unexpected(saved.error().message());
    }
    return {};
}

// The figure `name=` of a timing line, or -1.
long field(const std::string& line, const std::string& name) {
    const std::size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return -1;
    return std::strtol(line.c_str() + at + name.size() + 2, nullptr, 10);
}

// A signed-in local space whose back end can answer its gets late, served over the bridge
// with the program's commands; drives under a folder of its own, no file manager opening.
class MountBench {
  public:
    MountBench() {
        state_->open_folder = [](const std::filesystem::path&) {};  // no file manager opens
        env_.set("VELMORA_MOUNT_ROOT", (folder_.path() / "unita").string());
        env_.set("VELMORA_DIAG_FILE", log_path().string());
        auto local = storage::new_local_backend("local", folder_.path() / "spazio");
        if (!local) return;
        backend_ = std::make_shared<storage::FaultyBackend>(*local);
        space_ =
            app::open_space(std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                            std::make_shared<storage::LocalStore>(backend_), backend_);
        state_->session.session.local_space = space_;
    }
    // The drives are released before the run and the folder go.
    ~MountBench() { unmount(); }

    [[nodiscard]] bool ready() const { return space_ != nullptr; }
    [[nodiscard]] const engine::Space& space() const { return *space_; }

    void set_get_delay(int ms) {
        backend_->clear_faults();
        if (ms == 0) return;
        for (const auto operation :
             {storage::BackendOperation::Get, storage::BackendOperation::GetWithHint}) {
            backend_->add_fault(operation, storage::Fault::delay(std::chrono::milliseconds(ms)));
        }
    }

    [[nodiscard]] std::size_t journal_entries() {
        auto disk = run_task(engine::open_existing_disk(*space_, kMeasuredDisk));
        if (!disk) return 0;
        const auto listed = run_task(backend_->list(state::journal_prefix(disk->disk_id)));
        return listed ? listed->size() : 0;
    }

    // The measured disk mounted by a "mount_disk" call at `drive`; its answer's error, if any.
    std::optional<std::string> mount(const char* drive) {
        page_.call(++calls_, "mount_disk",
                   {{"name", kMeasuredDisk}, {"drive", drive}, {"space", "local"}});
        for (auto frame = page_.next(std::chrono::minutes(2)); frame;
             frame = page_.next(std::chrono::minutes(2))) {
            if (frame->value("event", "") == "__window") continue;
            if (frame->value("ok", false)) return std::nullopt;
            return frame->value("error", std::string("?"));
        }
        return "no answer";
    }

    // The drive taken off the measured disk's handle, which stays in the table, as a deferred
    // unmount leaves it.
    void detach_drive() {
        std::optional<mount::AttachedDrive> drive = state_->mounts.with([](auto& mounts) {
            std::optional<mount::AttachedDrive> taken;
            const auto found = mounts.find(app::disk_key("local", kMeasuredDisk));
            if (found != mounts.end()) taken.swap(found->second->host);
            return taken;
        });
        if (drive) mount::release_drive(std::move(*drive));
    }

    void unmount() {
        auto handle = state_->mounts.with([](auto& mounts) {
            auto found = mounts.extract(app::disk_key("local", kMeasuredDisk));
            return found ? std::move(found.mapped()) : nullptr;
        });
        handle.reset();  // outside the table's lock
    }

    // The last timing line that begins with `event`.
    [[nodiscard]] std::string last_line(const std::string& event) const {
        std::ifstream log(log_path());
        std::string last;
        for (std::string line; std::getline(log, line);)
            if (line.starts_with("[timing] " + event + " ")) last = line;
        return last;
    }

  private:
    [[nodiscard]] std::filesystem::path log_path() const { return folder_.path() / "diag.log"; }

    const storage::testing::TempFolder folder_;
    storage::testing::ScopedEnv env_;
    std::shared_ptr<storage::FaultyBackend> backend_;
    std::shared_ptr<const engine::Space> space_;
    std::shared_ptr<app::AppState> state_ =
        app::new_app_state(folder_.path() / "config.json", app::Session{});
    desktop::testing::RunningApp run_{[this] {
        desktop::Builder builder;
        builder.manage(state_).invoke_handler(commands::invoke_handler);
        return builder;
    }()};
    desktop::testing::Page page_{run_.port(), run_.token()};
    int calls_ = 0;
};

// Journal deltas added until the disk has `wanted` of them after its stored state.
Built top_up_deltas(MountBench& bench, std::size_t wanted) {
    const std::size_t stored = bench.journal_entries();
    return add_deltas(bench.space(), wanted - std::min(wanted, stored));
}

// One mount and unmount of the disk with `deltas` journal deltas, for each get delay. An
// unmount may store the whole state again, so the deltas are made anew before each mount.
void time_mounts(MountBench& bench, int files, std::size_t deltas) {
    for (const int delay : kGetDelaysMs) {
        if (const Built built = top_up_deltas(bench, deltas); !built) {
            std::printf("mount_disk: the deltas could not be saved (%s)\n", built.error().c_str());
            return;
        }
        const std::size_t stored = bench.journal_entries();
        bench.set_get_delay(delay);
        const auto refused = bench.mount("Z:");
        bench.set_get_delay(0);
        if (refused) {
            std::printf("mount_disk, %6d files: failed (%s)\n", files, refused->c_str());
            return;
        }
        const std::string line = bench.last_line("mount.total");
        bench.unmount();
        std::printf(
            "mount_disk, %6d files, %2zu journal deltas, +%2d ms a get: open_ms %5ld, total "
            "%5ld ms (aim <= 150 ms for 63 deltas at 20 ms)\n",
            files, stored, delay, field(line, "open_ms"), field(line, "ms"));
    }
}

void time_reattach(MountBench& bench, int files) {
    if (const auto refused = bench.mount("Z:")) {
        std::printf("mount_disk re-attach: failed (%s)\n", refused->c_str());
        return;
    }
    bench.detach_drive();
    const auto refused = bench.mount("Y:");
    const std::string line = bench.last_line("mount.reattach");
    bench.unmount();
    if (refused) {
        std::printf("mount_disk re-attach: failed (%s)\n", refused->c_str());
        return;
    }
    std::printf("mount_disk re-attach, %6d files: %ld ms (no reopening)\n", files,
                field(line, "ms"));
}

}  // namespace

void mount_disk_timings() {
    if (!winfsp::FileSystem::host_available()) {
        std::printf("mount_disk: skipped, /dev/fuse cannot be opened here\n");
        return;
    }
    MountBench bench;
    if (!bench.ready()) return;
    int files = 0;
    for (const int target : kFileCounts) {
        if (const Built built = add_files(bench.space(), files, target); !built) {
            std::printf("mount_disk: the disk could not be written (%s)\n", built.error().c_str());
            return;
        }
        files = target;
        for (const std::size_t deltas : kDeltaCounts) time_mounts(bench, files, deltas);
    }
    time_reattach(bench, files);
}

}  // namespace velmora::bench
