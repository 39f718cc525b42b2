// Fragment transfer throughput for a 64 MiB file of random content, cut and sealed beforehand:
// upload (4+2 fragments spread over three local back ends in temporary folders) and fetch
// (rebuild from the first four fragments to arrive), on a task pool with a thread per core,
// with one chunk in flight and with several. Figures are in bytes of the file per second, the
// best of three runs. Prints figures; never fails.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include <velmora/crypto/random.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/chunker.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/storage/local_backend.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace {

namespace fs = std::filesystem;
namespace storage = velmora::storage;
namespace crypto = velmora::crypto;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using velmora::Task;

constexpr std::size_t kContentSize = 64u << 20;
constexpr int kRounds = 3;
constexpr std::string_view kDiskId = "0123456789abcdef0123456789abcdef";

std::vector<storage::SealedChunk> sealed_file() {
    Bytes content(kContentSize);
    crypto::random_bytes(content);
    const crypto::SymKey key = crypto::random_key();
    std::vector<storage::SealedChunk> chunks;
    for (const storage::CutPoint& cut : storage::chunk_cut_points(content, {})) {
        chunks.push_back(
            storage::seal_chunk(key, std::span(content).subspan(cut.offset, cut.length)));
    }
    return chunks;
}

// Runs `per_chunk(i)` for every chunk on a pool of `threads`, `in_flight` chunks at a time.
// Returns the seconds it took and how many calls succeeded.
template <class PerChunk>
std::pair<double, std::size_t> run_chunks(std::size_t chunks, unsigned threads, unsigned in_flight,
                                          PerChunk per_chunk) {
    std::atomic<std::size_t> next = 0;
    std::atomic<std::size_t> succeeded = 0;
    boost::asio::thread_pool pool(threads);
    const auto start = Clock::now();
    for (unsigned worker = 0; worker < in_flight; ++worker) {
        boost::asio::co_spawn(
            pool,
            [&]() -> Task<void> {
                for (std::size_t i = next++; i < chunks; i = next++) {
                    if (co_await per_chunk(i)) ++succeeded;
                }
            },
            boost::asio::detached);
    }
    pool.join();
    return {std::chrono::duration<double>(Clock::now() - start).count(), succeeded.load()};
}

void print_rate(const std::string& name, double bytes, double seconds) {
    std::printf("  %-44s %8.0f MB/s\n", name.c_str(), bytes / seconds / 1e6);
}

}  // namespace

int main() {
    const std::vector<storage::SealedChunk> chunks = sealed_file();
    double stored = 0;
    for (const auto& chunk : chunks) stored += static_cast<double>(chunk.ciphertext.size());
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    velmora::storage::testing::TempFolder folder;
    storage::UploadTarget target{{}, 4, 2};
    for (const char* name : {"local:a", "local:b", "local:c"}) {
        target.backends.push_back(storage::new_local_backend(name, folder.path() / name).value());
    }
    std::printf("fragments 4+2 over 3 local back ends, %zu MiB in %zu chunks, %u threads\n",
                kContentSize >> 20, chunks.size(), cores);

    const std::vector<std::shared_ptr<storage::StorageBackend>>& registry = target.backends;
    auto upload_into = [&](std::vector<storage::PlacementEntry>& entries) {
        return [&](std::size_t i) -> Task<bool> {
            auto entry = co_await storage::put_chunk_fragments(target, kDiskId,
                                                               chunks[i].ciphertext, chunks[i].id);
            if (!entry) co_return false;
            entries[i] = std::move(*entry);
            co_return true;
        };
    };
    auto fetch_from = [&](const std::vector<storage::PlacementEntry>& entries) {
        return [&](std::size_t i) -> Task<bool> {
            const auto ciphertext = co_await storage::get_chunk_fragments(registry, entries[i]);
            co_return ciphertext&&* ciphertext == chunks[i].ciphertext;
        };
    };

    for (const unsigned in_flight : {1u, 2 * cores}) {
        std::vector<storage::PlacementEntry> entries(chunks.size());
        double upload_seconds = 0;
        double fetch_seconds = 0;
        std::size_t failures = 0;
        for (int round = 0; round < kRounds; ++round) {
            for (const char* name : {"local:a", "local:b", "local:c"}) {
                fs::remove_all(folder.path() / name / "disks");
            }
            const auto [up, uploaded] =
                run_chunks(chunks.size(), cores, in_flight, upload_into(entries));
            const auto [down, fetched] =
                run_chunks(chunks.size(), cores, in_flight, fetch_from(entries));
            failures += 2 * chunks.size() - uploaded - fetched;
            upload_seconds = round == 0 ? up : std::min(upload_seconds, up);
            fetch_seconds = round == 0 ? down : std::min(fetch_seconds, down);
        }
        const std::string chunks_in_flight = std::to_string(in_flight) + " chunk(s) in flight";
        print_rate("upload, " + chunks_in_flight, kContentSize, upload_seconds);
        print_rate("fetch, " + chunks_in_flight, kContentSize, fetch_seconds);
        if (failures > 0) std::printf("  (%zu transfers failed)\n", failures);
    }
    std::printf("  %-44s %8.0f MB\n", "stored per upload (fragments)", stored * 1.5 / 1e6);
    return 0;
}
