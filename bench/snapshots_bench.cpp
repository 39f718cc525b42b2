// The snapshot commands' costs. snapshot_delete on a closed local disk of 10,000 files (100
// folders of 100, one placed chunk each) with 500 snapshots, each holding its own version of
// one file: the time, the peak memory (VmHWM) above the resident size at its start, and the
// back end's delete calls. The duplicate check's digest of the live tree against the snapshots
// at 1,000 to 100,000 files. Prints figures; never fails.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/commands/history/snapshot_delete.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/engine/snapshots.hpp>
#include <velmora/state/canonical_encoding.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/pending_uploads.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "memory_phase.hpp"

namespace {

namespace app = velmora::app;
namespace commands = velmora::commands;
namespace crypto = velmora::crypto;
namespace engine = velmora::engine;
namespace state = velmora::state;
namespace storage = velmora::storage;
using storage::testing::run_task;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFolders = 100;
constexpr std::size_t kFilesPerFolder = 100;
constexpr std::uint64_t kSnapshots = 500;
constexpr std::uint64_t kDeletedSeq = kSnapshots / 2;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Appended rather than concatenated: g++ 12 warns falsely on `"d" + std::to_string(n)` here.
std::string file_path(std::size_t folder, std::size_t file) {
    return std::string("d")
        .append(std::to_string(folder))
        .append("/f")
        .append(std::to_string(file));
}

// Seals fresh content as one chunk, places it on the disk's back ends and makes it the file's.
bool place_file(state::OpenDisk& disk, const std::string& path) {
    std::vector<std::uint8_t> content(256);
    crypto::random_bytes(content);
    const auto key = disk.root_key->view();
    const storage::SealedChunk sealed = storage::seal_chunk(key, content);
    const storage::UploadTarget target{disk.backends, disk.data_count, disk.parity_count};
    auto placed = run_task(storage::put_chunk_fragments(target, state::disk_id_text(disk.disk_id),
                                                        sealed.ciphertext, sealed.id));
    if (!placed) return false;
    state::record_upload_placements(disk, {{sealed.id, std::move(*placed)}});
    state::FileNode node{
        .chunks = {storage::make_chunk_ref(content.size(), sealed, key, disk.chunk_keys_masked)},
        .size = content.size(),
        .completo = true};
    return disk.fat.fat_update_node(path, std::move(node)).has_value();
}

// A snapshot of the live tree added in memory, as a manual one records it but without sealing
// the state each time.
void add_snapshot(state::OpenDisk& disk, std::uint64_t created_at) {
    state::SnapshotRecord record;
    record.snapshot = state::map_digest(disk.fat);
    record.label = "punto";
    record.created_at = created_at;
    record.seq = disk.next_snapshot_seq++;
    disk.size_history.push_back(
        {.at = created_at, .bytes = 0, .seq = record.seq, .kind = "manual", .title = "punto"});
    disk.snapshots.push_back(std::move(record));
}

// The disk "Bench": the files, then each snapshot followed by a new version of d0/f0, so that
// every snapshot alone holds one chunk; stored once.
bool build_disk(const engine::Space& space) {
    if (!run_task(engine::create_default_disk(space, "Bench"))) return false;
    auto disk = run_task(engine::open_existing_disk(space, "Bench"));
    if (!disk) return false;
    for (std::size_t folder = 0; folder < kFolders; ++folder) {
        if (!disk->fat.fat_create_at_path(std::string("d").append(std::to_string(folder))))
            return false;
        for (std::size_t file = 0; file < kFilesPerFolder; ++file) {
            if (!place_file(*disk, file_path(folder, file))) return false;
        }
    }
    for (std::uint64_t taken = 0; taken < kSnapshots; ++taken) {
        add_snapshot(*disk, 1'700'000'000 + taken);
        if (!place_file(*disk, file_path(0, 0))) return false;
    }
    disk->full_state_due = true;
    return run_task(engine::save_disk_state(*disk)).has_value();
}

void bench_snapshot_delete() {
    std::printf("snapshot_delete of one of %llu snapshots of %zu files (closed local disk)\n",
                static_cast<unsigned long long>(kSnapshots), kFolders * kFilesPerFolder);
    velmora::storage::testing::TempFolder folder;
    auto stores = storage::open_local_backend(folder.path() / "spazio");
    if (!stores) {
        std::printf("  the local space did not open: %s\n", stores.error().c_str());
        return;
    }
    auto backend = std::make_shared<storage::CountingBackend>(stores->backend);
    auto space =
        app::open_space(std::make_shared<const crypto::LockedKey>(crypto::random_locked_key()),
                        stores->store, backend);
    const auto built_at = Clock::now();
    if (!build_disk(*space)) {
        std::printf("  building the disk failed\n");
        return;
    }
    std::printf("  %-44s %8.2f s\n", "set-up (files, snapshots, one store)",
                seconds_since(built_at));

    auto state = app::new_app_state(folder.path() / "config.json", app::Session{});
    state->session.session.local_space = space;
    const std::uint64_t removes_before = backend->calls(storage::BackendOperation::Remove);
    ::malloc_trim(0);  // what the set-up freed is given back, so the peak is the command's
    const std::uint64_t start_kib = velmora::bench::start_phase();
    const auto started = Clock::now();
    const auto deleted = run_task(commands::snapshot_delete(*state, "local", "Bench", kDeletedSeq));
    const double seconds = seconds_since(started);
    const std::uint64_t peak_kib = velmora::bench::status_kib("VmHWM");
    if (!deleted) {
        std::printf("  snapshot_delete failed: %s\n", deleted.error().c_str());
        return;
    }
    std::printf("  %-44s %8.2f s\n", "snapshot_delete", seconds);
    std::printf("  %-44s %8.1f MiB\n", "peak memory above the start (VmHWM)",
                static_cast<double>(peak_kib - std::min(peak_kib, start_kib)) / 1024.0);
    std::printf("  %-44s %8llu\n", "back-end delete calls",
                static_cast<unsigned long long>(backend->calls(storage::BackendOperation::Remove) -
                                                removes_before));
    std::printf("  %-44s %8llu\n", "chunks released",
                static_cast<unsigned long long>(deleted->chunks_removed));
}

// A disk in memory with `files` files in folders of 100 and one snapshot of them.
state::OpenDisk disk_of_files(std::size_t files) {
    velmora::DiskId id;
    crypto::random_bytes(id.bytes);
    state::OpenDisk disk =
        state::create_disk_handle(crypto::LockedKey(crypto::random_key()), id, nullptr, {}, 1, 0);
    for (std::size_t file = 0; file < files; ++file) {
        const std::size_t folder = file / 100;
        if (file % 100 == 0)
            (void)disk.fat.fat_create_at_path(std::string("d").append(std::to_string(folder)));
        (void)disk.fat.fat_update_node(
            file_path(folder, file % 100),
            state::FileNode{.chunks = {}, .size = file, .completo = true});
    }
    add_snapshot(disk, 1'700'000'000);
    return disk;
}

void bench_duplicate_digest() {
    std::printf("snapshot_would_duplicate's digest of the live tree against its snapshot\n");
    for (const std::size_t files : {1'000, 10'000, 100'000}) {
        const state::OpenDisk disk = disk_of_files(files);
        constexpr int kRounds = 5;
        std::vector<double> times;
        for (int round = 0; round < kRounds; ++round) {
            const auto started = Clock::now();
            const auto matched = engine::fat_equals_last_snapshot(disk);
            times.push_back(seconds_since(started) * 1000.0);
            if (!matched) std::printf("  (the tree did not match its snapshot)\n");
        }
        std::ranges::sort(times);
        char label[64];
        std::snprintf(label, sizeof label, "%zu files (median of %d)", files, kRounds);
        std::printf("  %-44s %8.2f ms\n", label, times[kRounds / 2]);
    }
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench_snapshot_delete();
    bench_duplicate_digest();
    return 0;
}
