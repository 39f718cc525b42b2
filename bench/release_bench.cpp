// Release of unreferenced data: 10,000 files of one 4 KiB chunk each (100 folders of 100),
// placed as 4+2 fragments over three local back ends in a temporary folder, are taken out of
// the tree; then the time
// release_unreferenced needs to store the released state and delete their 60,000 fragments,
// on a task pool with a thread per core. Prints figures; never fails.

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/unreferenced_release.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/pending_uploads.hpp>
#include <velmora/state/trash.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "local_disk.hpp"

namespace {

namespace state = velmora::state;
namespace engine = velmora::engine;
namespace storage = velmora::storage;
namespace crypto = velmora::crypto;
using Clock = std::chrono::steady_clock;
using velmora::Task;

constexpr std::size_t kFolders = 100;
constexpr std::size_t kFilesPerFolder = 100;
constexpr std::size_t kFiles = kFolders * kFilesPerFolder;
constexpr std::size_t kFileSize = 4096;

// Seals, places and links one file; answers the upload's failure text, empty on success.
Task<std::string> place_file(state::OpenDisk& disk, const storage::UploadTarget& target,
                             const std::string& path) {
    std::vector<std::uint8_t> content(kFileSize);
    crypto::random_bytes(content);
    const auto key = disk.root_key->view();
    const storage::SealedChunk sealed = storage::seal_chunk(key, content);
    auto placed = co_await storage::put_chunk_fragments(target, state::disk_id_text(disk.disk_id),
                                                        sealed.ciphertext, sealed.id);
    if (!placed) co_return placed.error().message();
    state::record_upload_placements(disk, {{sealed.id, std::move(*placed)}});
    state::FileNode node{
        .chunks = {storage::make_chunk_ref(content.size(), sealed, key, disk.chunk_keys_masked)},
        .size = content.size(),
        .completo = true};
    (void)disk.fat.fat_update_node(path, std::move(node));
    co_return std::string();
}

// Runs the task on the pool to its end; answers its failure text, empty on success.
std::string run_on(boost::asio::thread_pool& pool, Task<std::string> task) {
    std::string failure;
    boost::asio::co_spawn(
        pool, [&]() -> Task<void> { failure = co_await std::move(task); },
        [](std::exception_ptr thrown) {
            if (thrown) std::rethrow_exception(thrown);
        });
    pool.wait();
    return failure;
}

// Appended rather than concatenated: g++ 12 warns falsely on `"d" + std::to_string(n)` here.
std::string folder_name(std::size_t folder) {
    return std::string("d").append(std::to_string(folder));
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    velmora::storage::testing::TempFolder folder;
    state::OpenDisk disk = velmora::bench::local_disk(folder.path());
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    const auto place_all = [&]() -> Task<std::string> {
        const storage::UploadTarget target{disk.backends, disk.data_count, disk.parity_count};
        for (std::size_t folder = 0; folder < kFolders; ++folder) {
            const std::string name = folder_name(folder);
            (void)disk.fat.fat_create_at_path(name);
            for (std::size_t file = 0; file < kFilesPerFolder; ++file) {
                std::string placed =
                    co_await place_file(disk, target, name + "/f" + std::to_string(file));
                if (!placed.empty()) co_return placed;
            }
        }
        co_return std::string();
    };
    std::string failure;
    {
        boost::asio::thread_pool pool(cores);
        failure = run_on(pool, place_all());
    }
    if (!failure.empty()) {
        std::printf("  placing the files failed: %s\n", failure.c_str());
        return 0;
    }
    for (std::size_t folder = 0; folder < kFolders; ++folder) {
        (void)state::fat_delete_path(disk, folder_name(folder));
    }
    std::printf("release of %zu unreferenced files (4+2 over 3 local back ends), %u threads\n",
                kFiles, cores);

    engine::GcReport report;
    const auto release = [&]() -> Task<std::string> {
        auto released = co_await engine::release_unreferenced(disk);
        if (!released) co_return released.error().message();
        report = *released;
        co_return std::string();
    };
    const auto start = Clock::now();
    {
        boost::asio::thread_pool pool(cores);
        failure = run_on(pool, release());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!failure.empty()) {
        std::printf("  release failed: %s\n", failure.c_str());
        return 0;
    }
    std::printf("  %-44s %8.2f s\n", "release_unreferenced", seconds);
    std::printf("  %-44s %8.0f /s\n", "chunks released", report.chunks_removed / seconds);
    std::printf("  %-44s %8.0f /s\n", "fragments deleted", report.fragments_removed / seconds);
    std::printf("  %-44s %8llu\n", "file-table nodes collected",
                static_cast<unsigned long long>(report.nodes_removed));
    return 0;
}
