// The offline and cache commands' costs, on a cloud space whose records and chunks lie on local
// storage. pending_status: calls/s and the 95th-percentile call at 1,000, 10,000 and 100,000
// files (each call loads the disk afresh, as the page's card drawing makes it do). pin_disk:
// chunks fetched and pinned per second when every get of the back end takes 0, 20 and 100 ms.
// Prints figures; never fails.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/commands/disks/pending_status.hpp>
#include <velmora/commands/disks/pin_disk.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/content_staging.hpp>
#include <velmora/engine/disk_handle_queries.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/publication.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/engine/unreferenced_release.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace {

namespace app = velmora::app;
namespace commands = velmora::commands;
namespace engine = velmora::engine;
namespace storage = velmora::storage;
using velmora::storage::testing::run_task;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kDiskName = "Nuvola";
constexpr int kPinnedChunks = 256;
constexpr std::size_t kPinnedChunkBytes = 64 << 10;

// The application state signed in to a cloud space over `store` and `backend`, with a chunk
// cache under `cache` when given.
std::shared_ptr<app::AppState> signed_in_state(const std::filesystem::path& folder,
                                               std::shared_ptr<storage::BlobStore> store,
                                               std::shared_ptr<storage::StorageBackend> backend,
                                               bool with_cache) {
    auto space = app::open_space(
        std::make_shared<const velmora::crypto::LockedKey>(velmora::crypto::random_locked_key()),
        std::move(store), std::move(backend));
    if (with_cache) {
        engine::set_space_chunk_cache(*space, folder / "cache", engine::kChunkCacheBudget);
    }
    auto state = app::new_app_state(folder / "config.json", app::Session{});
    // No account-service client: the records and chunks never leave the local folder.
    state->session.session.cloud = app::CloudSession{.email = "utente@example.com",
                                                     .link_text = "collegato",
                                                     .space = space,
                                                     .client = nullptr,
                                                     .online = true};
    return state;
}

// `files` one-byte files in 100 folders; one in 100 has a content of its own, the rest share
// one. Stored as a whole state. Empty, or why the disk could not be written.
std::string write_many_files(const engine::Space& space, int files) {
    auto disk = run_task(engine::open_disk(space, kDiskName));
    if (!disk) return disk.error().message();
    for (int d = 0; d < 100; ++d) {
        if (auto made = engine::disk_make_dir(*disk, "/d" + std::to_string(d)); !made)
            return made.error().message();
    }
    for (int f = 0; f < files; ++f) {
        const std::string path = "/d" + std::to_string(f % 100) + "/f" + std::to_string(f);
        Bytes content = {'x'};
        if (f % 100 == 0)
            content = {'y', static_cast<std::uint8_t>(f), static_cast<std::uint8_t>(f >> 8),
                       static_cast<std::uint8_t>(f >> 16)};
        if (auto staged = run_task(engine::stage_file_content(*disk, path, content, true)); !staged)
            return staged.error().message();
    }
    // The folder nodes each write left behind go, or the state would hold every one of them.
    if (auto released = run_task(engine::release_unreferenced(*disk)); !released)
        return released.error().message();
    disk->full_state_due = true;
    if (auto saved = run_task(engine::save_disk_state(*disk)); !saved)
        return saved.error().message();
    return {};
}

void pending_status_at(int files, int calls) {
    const storage::testing::TempFolder folder;
    auto stores = storage::open_local_backend(folder.path() / "spazio");
    if (!stores) {
        std::printf("pending_status %d files: %s\n", files, stores.error().c_str());
        return;
    }
    const auto state = signed_in_state(folder.path(), stores->store, stores->backend, false);
    if (const std::string failed = write_many_files(*state->session.session.cloud->space, files);
        !failed.empty()) {
        std::printf("pending_status %d files: %s\n", files, failed.c_str());
        return;
    }
    std::vector<double> took_ms;
    const auto start = Clock::now();
    for (int call = 0; call < calls; ++call) {
        const auto begun = Clock::now();
        const auto answer = run_task(commands::pending_status(*state, kDiskName));
        took_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
        if (!answer) {
            std::printf("pending_status %d files: %s\n", files, answer.error().c_str());
            return;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::ranges::sort(took_ms);
    std::printf("pending_status %6d files: %8.1f calls/s, p95 %7.2f ms (%d calls)\n", files,
                calls / seconds, took_ms[took_ms.size() * 95 / 100], calls);
}

Bytes incompressible(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// A published disk of kPinnedChunks files of one chunk each, its cache emptied. Empty, or why
// the disk could not be written.
std::string write_pinned_disk(const engine::Space& space) {
    auto disk = run_task(engine::open_disk(space, kDiskName));
    if (!disk) return disk.error().message();
    for (int f = 0; f < kPinnedChunks; ++f) {
        const Bytes content = incompressible(kPinnedChunkBytes, f);
        if (auto staged = run_task(
                engine::stage_file_content(*disk, "/f" + std::to_string(f), content, true));
            !staged)
            return staged.error().message();
    }
    if (auto published = run_task(engine::publish_changes(*disk, "sync", "sync", 1)); !published)
        return published.error().message();
    if (disk->chunk_cache) std::filesystem::remove_all(disk->chunk_cache->dir);
    return {};
}

void pinning_at(std::chrono::milliseconds per_get) {
    const storage::testing::TempFolder folder;
    auto stores = storage::open_local_backend(folder.path() / "spazio");
    if (!stores) {
        std::printf("pin_disk %lld ms per get: %s\n", static_cast<long long>(per_get.count()),
                    stores.error().c_str());
        return;
    }
    const auto faulty = std::make_shared<storage::FaultyBackend>(stores->backend);
    const auto state = signed_in_state(folder.path(), stores->store, faulty, true);
    if (const std::string failed = write_pinned_disk(*state->session.session.cloud->space);
        !failed.empty()) {
        std::printf("pin_disk %lld ms per get: %s\n", static_cast<long long>(per_get.count()),
                    failed.c_str());
        return;
    }
    if (per_get.count() > 0) {
        faulty->add_fault(storage::BackendOperation::Get, storage::Fault::delay(per_get));
        faulty->add_fault(storage::BackendOperation::GetWithHint, storage::Fault::delay(per_get));
    }
    const auto start = Clock::now();
    const auto pinned = run_task(commands::pin_disk(*state, kDiskName));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!pinned) {
        std::printf("pin_disk %lld ms per get: %s\n", static_cast<long long>(per_get.count()),
                    pinned.error().c_str());
        return;
    }
    std::printf("pin_disk %3lld ms per get: %8.1f chunks/s (%d chunks of %zu KiB, %.2f s)\n",
                static_cast<long long>(per_get.count()), kPinnedChunks / seconds, kPinnedChunks,
                kPinnedChunkBytes >> 10, seconds);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf(
        "pending_status: one disk load and count per call; records and chunks on a local "
        "folder\n");
    pending_status_at(1000, 200);
    pending_status_at(10000, 50);
    pending_status_at(100000, 10);
    std::printf("pin_disk: every chunk fetched from a local folder through a delayed get\n");
    for (const auto per_get : {std::chrono::milliseconds(0), std::chrono::milliseconds(20),
                               std::chrono::milliseconds(100)}) {
        pinning_at(per_get);
    }
    return 0;
}
