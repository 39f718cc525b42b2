// Publication throughput: 1 GiB of random content in 16 files, cut, sealed and staged in a
// chunk cache beforehand, then published over three local back ends (4+2 fragments) in a
// temporary folder, on a task pool with a thread per core. The figure is in sealed bytes of the
// unplaced chunks per second. Prints figures; never fails.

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
#include <velmora/engine/publication.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/unplaced_chunks.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/chunker.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "local_disk.hpp"

namespace {

namespace state = velmora::state;
namespace engine = velmora::engine;
namespace storage = velmora::storage;
namespace crypto = velmora::crypto;
using Clock = std::chrono::steady_clock;
using velmora::Task;

constexpr std::size_t kFiles = 16;
constexpr std::size_t kFileSize = 64u << 20;

state::OpenDisk new_disk(const std::filesystem::path& folder) {
    state::OpenDisk disk = velmora::bench::local_disk(folder);
    disk.chunk_cache = std::make_shared<const state::ChunkCache>(
        state::open_chunk_cache(folder / "chunks", std::uint64_t{4} << 30).value());
    return disk;
}

// Cuts, seals and stages the content as a flush does, and links it at `path`. Answers the
// sealed bytes staged.
std::uint64_t stage_file(state::OpenDisk& disk, const std::string& path) {
    std::vector<std::uint8_t> content(kFileSize);
    crypto::random_bytes(content);
    const auto key = disk.root_key->view();
    state::FileNode node{.chunks = {}, .size = content.size(), .completo = true};
    std::uint64_t staged = 0;
    for (const storage::CutPoint& cut :
         storage::chunk_cut_points(content, state::chunker_params(disk))) {
        const auto piece = std::span(content).subspan(cut.offset, cut.length);
        const storage::SealedChunk sealed = storage::seal_chunk(key, piece);
        (void)state::cache_put_staged(*disk.chunk_cache, sealed.id, sealed.ciphertext);
        node.chunks.push_back(
            storage::make_chunk_ref(cut.length, sealed, key, disk.chunk_keys_masked));
        staged += sealed.ciphertext.size();
    }
    (void)disk.fat.fat_update_node(path, std::move(node));
    return staged;
}

}  // namespace

int main() {
    velmora::storage::testing::TempFolder folder;
    state::OpenDisk disk = new_disk(folder.path());
    std::uint64_t staged = 0;
    for (std::size_t i = 0; i < kFiles; ++i)
        staged += stage_file(disk, "file-" + std::to_string(i));
    const std::size_t chunks = state::unplaced_chunk_count(disk);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("publish 4+2 over 3 local back ends, %zu MiB staged in %zu chunks, %u threads\n",
                (kFiles * kFileSize) >> 20, chunks, cores);

    boost::asio::thread_pool pool(cores);
    std::string failure;
    const auto start = Clock::now();
    boost::asio::co_spawn(
        pool,
        [&]() -> Task<void> {
            const auto published = co_await engine::publish_changes(disk, "sync", "sync", 0);
            if (!published) failure = published.error().message();
        },
        [](std::exception_ptr thrown) {
            if (thrown) std::rethrow_exception(thrown);
        });
    pool.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    if (!failure.empty()) {
        std::printf("  publication failed: %s\n", failure.c_str());
        return 0;
    }
    std::printf("  %-44s %8.2f s\n", "publish_changes", seconds);
    std::printf("  %-44s %8.0f MB/s\n", "unplaced data published", staged / seconds / 1e6);
    std::printf("  %-44s %8zu\n", "chunks still unplaced", state::unplaced_chunk_count(disk));
    return 0;
}
