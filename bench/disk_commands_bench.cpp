// The disk commands' costs. The disk verification: its time and peak memory over 200 orphans of
// 4 MiB with 1 and with 50 chunks missing. Pinning 1,000 files that share 100 chunks over the
// fake account service: MB/s and the chunk fetches against the distinct chunks. free_drives: its
// time and the longest wait of a mounted-disks table lookup meanwhile. sync_now on a mounted
// cloud disk of 10,000 and 100,000 files: the longest stat on the drive while it publishes
// (skipped without /dev/fuse). Prints figures; never fails.

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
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
#include "small_files_disk.hpp"

namespace {

namespace app = velmora::app;
namespace commands = velmora::commands;
using Clock = std::chrono::steady_clock;

// Divides in floating point, so fractions of a microsecond survive: 200 calls in 1 ms give 5.0. It
// serves both for a whole loop and, with a count of 1, for a single lookup.
double us_per_call(Clock::duration took, int calls) {
    return std::chrono::duration<double, std::micro>(took).count() / calls;
}

// Takes the samples by value, so the sort leaves the caller's order alone. The index is rounded
// down: of 200 samples, percent 99 picks index 198. Percent must stay below 100, since 100 would
// index one past the end; no samples give 0.
double percentile(std::vector<double> values, int percent) {
    std::ranges::sort(values);
    return values.empty() ? 0 : values[values.size() * percent / 100];
}

namespace engine = velmora::engine;
namespace state_model = velmora::state;
namespace storage = velmora::storage;
using velmora::storage::testing::run_task;
using Bytes = std::vector<std::uint8_t>;

// The total of both kinds of orphan: the chunks the files name and the decoys that fill up the
// rest.
constexpr int kVerifiedOrphans = 200;
constexpr std::size_t kOrphanBytes = 4 << 20;
constexpr int kPinnedFiles = 1000;
constexpr int kPinnedChunks = 100;
constexpr std::size_t kPinnedChunkBytes = 256 << 10;
constexpr int kFreeDrivesCalls = 200;

// Repeatable from the seed, so each run works on the same bytes. The seeds are kept apart by use
// (from 0 for missing chunks, 500 for pinned ones, 1000 for decoys), so no two contents are meant
// to coincide.
Bytes incompressible(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = generator();
        // The last word is cut to what is left: with a size of 12, the second copy takes 4 bytes
        // and stays inside the buffer.
        std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
    }
    return bytes;
}

// Each digit comes from one draw. The generator is taken by reference and moves on, so a run of
// calls gives different names, while a fixed seed at the caller gives the same series on each run.
std::string random_object_name(std::mt19937_64& generator) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name;
    for (int i = 0; i < 32; ++i) name += kHex[generator() % 16];
    return name;
}

// A disk of a local 1+0 space whose `missing` files each name one chunk of 4 MiB without a
// placement; the chunks' own objects and decoys of the same size make 200 orphans.
void verification_with_missing(int missing) {
    const velmora::storage::testing::TempFolder folder;
    velmora::storage::testing::ScopedEnv env;
    env.set("VELMORA_DIAG_FILE", (folder.path() / "diag.log").string());
    auto stores = storage::open_local_backend(folder.path() / "spazio");
    if (!stores) return;
    // The space reads and writes through this wrapper, which is how the verification's gets can be
    // counted. The decoys below go straight to the back end underneath.
    const auto counting = std::make_shared<storage::CountingBackend>(stores->backend);
    auto state = app::new_app_state(folder.path() / "config.json", app::Session{});
    state->session.session.local_space = app::open_space(
        std::make_shared<const velmora::crypto::LockedKey>(velmora::crypto::random_locked_key()),
        stores->store, counting);
    // The disk is released before the verification opens its own.
    const bool built = [&] {
        // The space is fresh, so opening the name is what makes the disk here; the verification
        // later finds it by the same name.
        auto disk = run_task(engine::open_disk(*state->session.session.local_space, "Verifica"));
        if (!disk) return false;
        const auto key = disk->root_key->view();
        const std::string id_text = state_model::disk_id_text(disk->disk_id);
        const storage::UploadTarget target{disk->backends, 1, 0};
        // Taken from the sealed chunks and reused for the decoys, so that size alone cannot tell
        // them apart. It stays 0 if no chunk is missing, so the decoys have content only when at
        // least one is.
        std::size_t object_size = 0;
        for (int i = 0; i < missing; ++i) {
            const Bytes content = incompressible(kOrphanBytes, i);
            const storage::SealedChunk sealed = storage::seal_chunk(key, content);
            object_size = sealed.ciphertext.size();
            // The upload's outcome is only tested for success and its placement is not entered in
            // the disk's table. The object thus exists while the disk does not know where it lies.
            if (!run_task(
                    storage::put_chunk_fragments(target, id_text, sealed.ciphertext, sealed.id)))
                return false;
            // The file keeps a full reference to its chunk, made with the disk's own key. That
            // reference is what ties the orphaned object to a file.
            state_model::FileNode node{.chunks = {storage::make_chunk_ref(
                                           content.size(), sealed, key, disk->chunk_keys_masked)},
                                       .size = content.size(),
                                       .completo = true};
            if (!disk->fat.fat_update_node("/f" + std::to_string(i), std::move(node))) return false;
        }
        std::mt19937_64 names(7);
        // Fills up to 200 orphans: 1 missing chunk leaves 199 decoys, 50 leave 150. They lie under
        // the disk's own object prefix, but their bytes are random and no file names them.
        for (int i = missing; i < kVerifiedOrphans; ++i) {
            const std::string decoy = "disks/" + id_text + "/obj/" + random_object_name(names);
            if (!run_task(stores->backend->put(decoy, incompressible(object_size, 1000 + i))))
                return false;
        }
        disk->full_state_due = true;
        // The file nodes live only in this object until now. The verification opens the disk anew
        // from the store, so without this save it would not see the files that name the missing
        // chunks.
        if (!run_task(engine::save_disk_state(*disk))) return false;
        return true;
    }();
    if (!built) return;

    // The count so far is subtracted when printing, so that gets made by the set-up do not pass
    // for orphans read.
    const std::uint64_t gets = counting->calls(storage::BackendOperation::Get);
    ::malloc_trim(0);  // what the set-up freed is given back, so the peak is the verification's
    // Must follow the trim and come right before the clock starts: the peak is reported as its
    // distance from this starting figure.
    const std::uint64_t start_kib = velmora::bench::start_phase();
    const auto start = Clock::now();
    const auto report = run_task(commands::verify_disk(*state, "local", "Verifica"));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Read straight after the clock stops, before anything else can raise the high-water mark.
    const std::uint64_t peak_kib = velmora::bench::status_kib("VmHWM");
    // A failure is printed and the function returns normally, so the benchmarks after it still
    // run.
    if (!report) {
        std::printf("verifica: failed (%s)\n", report.error().c_str());
        return;
    }
    std::printf(
        "verifica, %d orphans of 4 MiB, %2d missing: %.0f ms, peak %.0f MiB over %.0f MiB "
        "(%llu orphans read, %llu recovered)\n",
        kVerifiedOrphans, missing, ms, (peak_kib - start_kib) / 1024.0, start_kib / 1024.0,
        static_cast<unsigned long long>(counting->calls(storage::BackendOperation::Get) - gets),
        static_cast<unsigned long long>(report->recuperati));
}

// 1,000 files whose contents are 100 distinct chunks of 256 KiB, on a Cached cloud disk over
// the fake account service, published, their cache emptied; then all pinned at once.
void pinning_shared_chunks() {
    const velmora::storage::testing::TempFolder folder;
    velmora::storage::testing::ScopedEnv env;
    env.set("VELMORA_DIAG_FILE", (folder.path() / "diag.log").string());
    // The cache folder is what gives this space's disks a chunk cache; the check after the disk is
    // reopened gives up when there is none.
    commands::testing::CloudSpace cloud(folder.path() / "cache");
    auto state = app::new_app_state(folder.path() / "config.json", app::Session{});
    cloud.sign_in(*state);
    // Makes the disk and drops it at once. The block below then opens it as an existing one and
    // closes it at its end, before the pinning opens its own.
    if (!run_task(engine::open_disk(*cloud.space, "Offline"))) return;
    {
        auto disk = run_task(engine::open_existing_disk(*cloud.space, "Offline"));
        if (!disk || !disk->chunk_cache) return;
        std::vector<Bytes> contents;
        for (int c = 0; c < kPinnedChunks; ++c) {
            contents.push_back(incompressible(kPinnedChunkBytes, 500 + c));
        }
        for (int d = 0; d < 10; ++d) {
            if (!engine::disk_make_dir(*disk, "/d" + std::to_string(d))) return;
        }
        for (int f = 0; f < kPinnedFiles; ++f) {
            // Files with the same content share a folder as well: 7, 107, 207 and so on up to 907
            // all take content 7 and lie in /d7. Each of the 100 contents is thus named by ten
            // files.
            const std::string path = "/d" + std::to_string(f % 10) + "/f" + std::to_string(f);
            if (!run_task(
                    engine::stage_file_content(*disk, path, contents[f % kPinnedChunks], true)))
                return;
        }
        if (!run_task(engine::publish_changes(*disk, "sync", "sync", 1))) return;
        // Writing and publishing may leave chunks in the cache. Emptied, it forces the pinning to
        // fetch from the service, which is what the get count is to show.
        state_model::cache_clear(*disk->chunk_cache);
    }
    // Counted after the set-up, so the difference printed belongs to the pinning alone and can be
    // held against the 100 distinct chunks.
    const std::size_t gets = cloud.requests("GET", "/v1/chunk");
    const auto start = Clock::now();
    const auto pinned = run_task(commands::set_offline(*state, "Offline", "/", true));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!pinned) {
        std::printf("pinning: failed (%s)\n", pinned.error().c_str());
        return;
    }
    // Counts each distinct chunk once: 100 x 262,144 bytes are 26.2 MB, though the 1,000 files add
    // up to 262 MB. The rate printed is therefore that of distinct data.
    const double megabytes = kPinnedChunks * static_cast<double>(kPinnedChunkBytes) / 1e6;
    std::printf(
        "pinning %llu files sharing %d chunks (%.1f MB) over the fake service: %.0f MB/s, %zu "
        "chunk gets\n",
        static_cast<unsigned long long>(*pinned), kPinnedChunks, megabytes, megabytes / seconds,
        cloud.requests("GET", "/v1/chunk") - gets);
}

// free_drives over a table of a few entries, while a reader looks disks up without pause.
void free_drives_and_table_hold() {
    const velmora::storage::testing::TempFolder root;
    auto state = app::new_app_state(root.path() / "config.json", app::Session{});
    state->mounts.with([](auto& mounts) {
        for (const char* letter : {"E:", "K:", "T:"}) {
            // Bare handles with a mount point and nothing mounted behind them: the table needs
            // entries to go through, not working drives.
            auto handle = std::make_shared<velmora::mount::MountHandle>();
            handle->mount_point = letter;
            mounts[app::disk_key("local", letter)] = std::move(handle);
        }
    });
    // A folder named like a letter in the root that free_drives is given, beside the three letters
    // that are taken in the table.
    std::filesystem::create_directory(root.path() / "G");
    std::atomic<bool> done{false};
    // Filled by the reader thread alone without a lock, so it may be read only after the join.
    std::vector<double> waits;
    std::thread reader([&] {
        // No entry has this key, so each lookup is a miss. The time taken covers both the wait for
        // the table and the search in it.
        const app::DiskKey key = app::disk_key("local", "Altro");
        while (!done.load()) {
            const auto start = Clock::now();
            (void)state->mounts.with([&](const auto& mounts) { return mounts.contains(key); });
            waits.push_back(us_per_call(Clock::now() - start, 1));
        }
    });
    std::size_t offered = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kFreeDrivesCalls; ++i)
        offered = commands::free_drives(*state, root.path()).size();
    const double us = us_per_call(Clock::now() - start, kFreeDrivesCalls);
    done = true;
    reader.join();
    // Empties the table while the state is still whole, rather than leaving the bare handles to
    // its destruction.
    state->mounts.with([](auto& mounts) { mounts.clear(); });
    std::printf(
        "free_drives (%zu letters offered): %.1f us a call; table lookups meanwhile p99 %.2f us, "
        "max %.0f us over %zu\n",
        offered, us, percentile(waits, 99), waits.empty() ? 0.0 : *std::ranges::max_element(waits),
        waits.size());
}

// A mounted cloud disk of `files` one-byte files in 100 folders, published with sync_now while
// another thread stats one of its files without pause.
void stat_waits_during_sync(int files) {
    const velmora::storage::testing::TempFolder folder;
    velmora::storage::testing::ScopedEnv env;
    // Decides where the drive appears, so it has to be set before the mount; the probed path below
    // is built from the same folder.
    env.set("VELMORA_MOUNT_ROOT", (folder.path() / "unita").string());
    env.set("VELMORA_DIAG_FILE", (folder.path() / "diag.log").string());
    commands::testing::CloudSpace cloud;
    auto state = app::new_app_state(folder.path() / "config.json", app::Session{});
    state->open_folder = [](const std::filesystem::path&) {};  // no file manager opens
    cloud.sign_in(*state);
    const auto setup = Clock::now();
    // The text returned is the error; an empty one means that the disk was written.
    const std::string written =
        velmora::bench::write_small_files_disk(*cloud.space, "Grande", files);
    if (!written.empty()) {
        std::printf("sync_now at %6d files: the disk could not be written (%s)\n", files,
                    written.c_str());
        return;
    }
    const double setup_s = std::chrono::duration<double>(Clock::now() - setup).count();
    const auto mounted = run_task(
        commands::mount_at_letter(*state, "Grande", *commands::Drive::parse("X:"), "cloud"));
    if (!mounted) {
        std::printf("sync_now stat waits: no drive could start (%s)\n", mounted.error().c_str());
        return;
    }
    // Drive X: shows up as the folder X under the mount root. The file probed is the first one of
    // the first folder.
    const std::string probed = (folder.path() / "unita" / "X" / "d0" / "f0").string();
    std::atomic<bool> done{false};
    // This and the count below belong to the prober until it is joined; only then does the main
    // thread read them.
    double longest_ms = 0;
    std::size_t stats = 0;
    std::thread prober([&] {
        while (!done.load()) {
            struct stat seen {};
            const auto start = Clock::now();
            (void)::stat(probed.c_str(), &seen);
            longest_ms =
                std::max(longest_ms,
                         std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            ++stats;
        }
    });
    // Gives sync_now an executor with threads of its own, apart from the main thread that waits
    // for the command and the prober's.
    boost::asio::thread_pool pool(2);
    const auto start = Clock::now();
    const auto published = run_task(commands::sync_now(*state, pool.get_executor(), "Grande"));
    const double sync_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    done = true;
    prober.join();
    // The handles are moved out under the table's lock and released on the next line without it,
    // so whatever a release has to do does not hold up the table. This happens while the folder
    // and the cloud space still exist.
    auto handle = state->mounts.with([](auto& mounts) { return std::exchange(mounts, {}); });
    handle.clear();
    std::printf(
        "sync_now at %6d files: %s in %.0f ms, longest stat on the drive %.1f ms (%zu stats; "
        "disk written in %.0f s)\n",
        files, published ? "published" : published.error().c_str(), sync_ms, longest_ms, stats,
        setup_s);
}

void disk_commands_bench() {
    for (const int missing : {1, 50}) verification_with_missing(missing);
    pinning_shared_chunks();
    free_drives_and_table_hold();
    // Tested once before the mounted part. The three parts above need no mount and have already
    // printed their figures.
    if (!velmora::winfsp::FileSystem::host_available()) {
        std::printf("sync_now stat waits: skipped, /dev/fuse cannot be opened here\n");
        return;
    }
    for (const int files : {10000, 100000}) stat_waits_during_sync(files);
}

}  // namespace

int main() {
    // Line buffering shows each figure as soon as it is ready, even when the output goes to a pipe
    // or a file; the larger cases take long.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    disk_commands_bench();
    return 0;
}
