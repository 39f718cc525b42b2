// File content through the engine: a 1 GiB file of random bytes written (cut, sealed and
// uploaded at once as 4+2 fragments over three local back ends in a temporary folder, as a
// disk without a chunk cache does), then read back cold as the drive's read path reads it
// (requests of 1 MiB in file order, each a read plan made with the open file's read-ahead and
// carried out into one request buffer), then read again cold and whole, on a task pool with a
// thread per core. Each phase prints its throughput in plaintext bytes per second and its peak
// resident memory: the high-water mark is reset before each phase (/proc/self/clear_refs), and the
// figure above the phase's starting point is printed beside it (the write's content buffer and the
// whole read's output are 1 GiB each). Last, a new file is extended to 64 GiB through the
// file-system layer (its length set, then closed, as `truncate -s 64G` on the drive does), on a
// disk of its own, and the time and the chunks stored are printed. Prints figures; never fails.

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/content_staging.hpp>
#include <velmora/engine/file_reading.hpp>
#include <velmora/engine/read_ahead.hpp>
#include <velmora/engine/read_plan.hpp>
#include <velmora/engine/read_plan_execution.hpp>
#include <velmora/fs/file_flush.hpp>
#include <velmora/fs/file_open.hpp>
#include <velmora/fs/file_write.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "local_disk.hpp"
#include "memory_phase.hpp"
#include "seeded_content.hpp"

namespace {

using velmora::bench::seeded_content;
using velmora::bench::start_phase;
using velmora::bench::status_kib;

namespace state = velmora::state;
namespace engine = velmora::engine;
namespace storage = velmora::storage;
namespace crypto = velmora::crypto;
using Clock = std::chrono::steady_clock;
using velmora::Task;

constexpr std::size_t kFileSize = std::size_t{1} << 30;
constexpr std::uint64_t kRequestBytes = std::uint64_t{1} << 20;
constexpr std::uint64_t kSparseSize = std::uint64_t{64} << 30;

template <class T>
T run_on(boost::asio::thread_pool& pool, Task<T> task) {
    std::promise<T> result;
    boost::asio::co_spawn(pool, std::move(task), [&](std::exception_ptr thrown, T value) {
        if (thrown) std::rethrow_exception(thrown);
        result.set_value(std::move(value));
    });
    return result.get_future().get();
}

void report(const char* phase, double seconds, std::uint64_t start_kib) {
    const std::uint64_t peak_kib = status_kib("VmHWM");
    std::printf("  %-36s %7.2f s %8.0f MB/s   peak %5llu MiB (+%llu MiB over its start)\n", phase,
                seconds, kFileSize / seconds / 1e6, static_cast<unsigned long long>(peak_kib >> 10),
                static_cast<unsigned long long>((peak_kib - std::min(peak_kib, start_kib)) >> 10));
}

Task<std::expected<std::uint64_t, state::CoreError>> read_in_requests(const state::OpenDisk& disk) {
    engine::ReadAhead read_ahead;
    std::vector<std::uint8_t> request(kRequestBytes);
    std::uint64_t bytes = 0;
    for (std::uint64_t offset = 0; offset < kFileSize; offset += kRequestBytes) {
        auto plan = engine::read_plan(disk, "big", offset, kRequestBytes,
                                      read_ahead.next(offset, kRequestBytes));
        if (!plan) co_return std::unexpected(plan.error());
        read_ahead.listed(plan->ahead_end);
        auto read = co_await engine::execute_read_plan_into(std::move(*plan), request);
        if (!read) co_return std::unexpected(read.error());
        bytes += *read;
    }
    co_return bytes;
}

void extend_sparse_file(boost::asio::thread_pool& pool, const std::filesystem::path& folder) {
    namespace fs = velmora::fs;
    fs::FsState state = fs::fs_state_new(velmora::bench::local_disk(folder));
    const auto begin = Clock::now();
    const auto id = fs::fs_create(state, "/sparse");
    const bool extended = id && run_on(pool, fs::fs_set_len(state, *id, kSparseSize)) &&
                          run_on(pool, fs::fs_close(state, *id)).has_value();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (!extended) {
        std::printf("  64 GiB extension failed\n");
        return;
    }
    std::printf("  %-36s %7.3f s   chunks stored: %zu\n", "64 GiB extension (set_len, close)",
                seconds, state.disk.placement.size());
}

}  // namespace

int main() {
    storage::testing::TempFolder folder;
    state::OpenDisk disk = velmora::bench::local_disk(folder.path());
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    boost::asio::thread_pool pool(cores);
    std::printf("engine content, 1 GiB file, 4+2 over 3 local back ends, %u threads\n", cores);

    auto content = seeded_content(kFileSize, 7);
    const crypto::Digest written_digest = crypto::content_hash(content);
    std::uint64_t start = start_phase();
    auto begin = Clock::now();
    const auto written = run_on(pool, engine::stage_file_content(disk, "big", content, true));
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (!written) {
        std::printf("  write failed: %s\n", written.error().message().c_str());
        return 0;
    }
    report("stage_file_content (uploaded at once)", seconds, start);
    content = {};
    content.shrink_to_fit();

    disk.plain_cache = std::make_shared<state::PlainChunkCache>();
    start = start_phase();
    begin = Clock::now();
    const auto requested = run_on(pool, read_in_requests(disk));
    seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (!requested || *requested != kFileSize) {
        std::printf("  planned read failed: %s\n",
                    requested ? "short read" : requested.error().message().c_str());
        return 0;
    }
    report("read plans (1 MiB, read-ahead)", seconds, start);

    disk.plain_cache = std::make_shared<state::PlainChunkCache>();
    start = start_phase();
    begin = Clock::now();
    auto read = run_on(pool, engine::read_file_content(disk, "big"));
    seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (!read || crypto::content_hash(*read) != written_digest) {
        std::printf("  read failed: %s\n",
                    read ? "content differs" : read.error().message().c_str());
        return 0;
    }
    report("read_file_content (whole file)", seconds, start);
    read = {};
    extend_sparse_file(pool, folder.path() / "sparse");
    return 0;
}
