// The file-version export's memory: a 1 GiB version of a mounted disk (a background session
// over a local back end, so the stored data is on disk, not in memory) streamed into a file,
// with the export's time, MB/s and its peak memory (VmHWM) above the resident size before it.
// The peak stays near the disk's plaintext cache budget (state::kPlainCacheBytes) plus the
// chunks in flight, whatever the version's size. Prints figures; never fails.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <velmora/commands/jobs/mount_jobs.hpp>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/fs/file_flush.hpp>
#include <velmora/fs/file_open.hpp>
#include <velmora/fs/file_versions.hpp>
#include <velmora/fs/file_write.hpp>
#include <velmora/fs/open_handles.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/state/plain_chunk_cache.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "memory_phase.hpp"

namespace {

namespace commands = velmora::commands;
namespace fs = velmora::fs;
namespace mount = velmora::mount;
namespace state = velmora::state;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kVersionBytes = std::uint64_t{1} << 30;
constexpr std::uint64_t kWritePiece = std::uint64_t{8} << 20;

// A disk on a local back end in `folder`, held as a mount without a drive holds it.
std::unique_ptr<mount::MountHandle> disk_on_local_backend(const std::filesystem::path& folder) {
    auto stores = velmora::storage::open_local_backend(folder);
    if (!stores) {
        std::fprintf(stderr, "back end locale: %s\n", stores.error().c_str());
        std::exit(1);
    }
    velmora::crypto::SymKey key;
    key.fill(0x42);
    velmora::DiskId id;
    id.bytes.fill(0x11);
    state::OpenDisk disk = state::create_disk_handle(velmora::crypto::LockedKey(key), id,
                                                     stores->store, {stores->backend}, 1, 0);
    disk.plain_cache = std::make_shared<state::PlainChunkCache>();
    auto handle = mount::start_background_session(std::move(disk), mount::SnapshotPolicy{});
    mount::mark_purged(*handle);  // only the bench reaches the state
    return handle;
}

void fail_on(bool failed, const char* step) {
    if (!failed) return;
    std::fprintf(stderr, "%s fallito\n", step);
    std::exit(1);
}

// Bytes that do not compress away, so the version's chunks have their full size.
std::vector<std::uint8_t> noise(std::uint64_t length, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

// "/grande.bin" written piece by piece, closed and recorded as a version: its id.
std::string large_version(mount::SharedFs& shared) {
    std::lock_guard lock(shared.mutex);
    const auto handle = fs::fs_create(shared.state, "/grande.bin");
    fail_on(!handle, "creazione");
    fs::mark_handle_writable(shared.state, *handle);
    for (std::uint64_t offset = 0; offset < kVersionBytes; offset += kWritePiece) {
        const std::vector<std::uint8_t> piece =
            noise(kWritePiece, static_cast<std::uint32_t>(offset / kWritePiece));
        fail_on(!mount::run_on_mount_runtime(fs::fs_write(shared.state, *handle, offset, piece)),
                "scrittura");
    }
    fail_on(!mount::run_on_mount_runtime(fs::fs_close(shared.state, *handle)), "chiusura");
    fail_on(!fs::fs_record_version(shared.state, "/grande.bin", 1), "versione");
    const auto inode = shared.state.disk.fat.fat_resolve_path("/grande.bin");
    fail_on(!inode, "percorso");
    return state::to_hex(shared.state.disk.fat.fat_inode_entry(*inode)->bytes);
}

}  // namespace

int main() {
    velmora::storage::testing::TempFolder folder;
    auto handle = disk_on_local_backend(folder.path() / "spazio");
    const mount::MountAccess access = mount::mount_handle_clone(*handle);
    const std::string version = large_version(*access.fs);
    const std::filesystem::path target = folder.path() / "esportato.bin";

    boost::asio::thread_pool runtime(1);
    boost::asio::thread_pool blocking(1);
    const std::uint64_t before_kib = velmora::bench::start_phase();
    const auto started = Clock::now();
    const auto exported =
        boost::asio::co_spawn(runtime,
                              commands::export_version_job(blocking.get_executor(),
                                                           velmora::app::build_private_runtime,
                                                           access, "/grande.bin", version, target),
                              boost::asio::use_future)
            .get();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const std::uint64_t peak_kib = velmora::bench::status_kib("VmHWM");
    if (!exported) {
        std::fprintf(stderr, "esportazione fallita: %s\n", exported.error().c_str());
        return 1;
    }
    std::printf(
        "export of a 1 GiB version: %.2f s, %.1f MB/s, VmHWM %.1f MiB (%.1f MiB above the "
        "%.1f MiB before it), file %.1f MiB\n",
        seconds, kVersionBytes / seconds / 1e6, peak_kib / 1024.0,
        (peak_kib > before_kib ? peak_kib - before_kib : 0) / 1024.0, before_kib / 1024.0,
        std::filesystem::file_size(target) / 1048576.0);
    return 0;
}
