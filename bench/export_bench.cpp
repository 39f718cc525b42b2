// Export of a disk's files to plain files: 10,000 files of 10 KiB and 4 files of 1 GiB, each set
// on a disk of its own (4+2 fragments over three local back ends in a temporary folder), then
// exported into a folder and into a ZIP archive on a single-thread runtime, as the export
// command runs it. Each run prints its throughput in plaintext bytes per second and its peak
// resident memory (VmHWM, reset before the run through /proc/self/clear_refs) beside the
// resident size it started from. Prints figures; never fails.

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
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
#include <velmora/engine/content_staging.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/transfer/folder_export.hpp>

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
namespace transfer = velmora::transfer;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velmora::Task;

template <class T>
T run_on(boost::asio::thread_pool& pool, Task<T> task) {
    std::promise<T> result;
    boost::asio::co_spawn(pool, std::move(task), [&](std::exception_ptr thrown, T value) {
        if (thrown) std::rethrow_exception(thrown);
        result.set_value(std::move(value));
    });
    return result.get_future().get();
}

// Writes `count` files of `size` bytes below "dati"; false when one fails.
bool fill_disk(state::OpenDisk& disk, std::size_t count, std::size_t size) {
    boost::asio::thread_pool pool(std::max(1u, std::thread::hardware_concurrency()));
    (void)disk.fat.fat_create_at_path("dati");
    for (std::size_t i = 0; i < count; ++i) {
        const std::string path = "dati/f" + std::to_string(100000 + i);
        const auto written =
            run_on(pool, engine::stage_file_content(disk, path, seeded_content(size, i), true));
        if (!written) {
            std::printf("  writing %s failed: %s\n", path.c_str(),
                        written.error().message().c_str());
            return false;
        }
    }
    return true;
}

void export_once(const state::OpenDisk& disk, const fs::path& dest, bool zip, std::uint64_t bytes,
                 const char* label) {
    transfer::ExportPlan plan = transfer::collect_export_entries(disk, {""}, dest);
    const std::uint64_t start = start_phase();
    const auto begin = Clock::now();
    boost::asio::io_context runtime;
    std::optional<std::expected<transfer::ExportFolderResult, std::string>> result;
    boost::asio::co_spawn(
        runtime,
        transfer::export_to_folder(std::move(plan), zip, {},
                                   std::make_shared<state::OperationControl>()),
        [&](std::exception_ptr thrown, std::expected<transfer::ExportFolderResult, std::string> r) {
            if (thrown) std::rethrow_exception(thrown);
            result = std::move(r);
        });
    runtime.run();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const std::uint64_t peak = status_kib("VmHWM");
    if (!*result || !(*result)->falliti.empty()) {
        std::printf("  %-28s failed: %s\n", label,
                    *result ? (*result)->falliti.front().c_str() : result->error().c_str());
        return;
    }
    std::printf("  %-28s %7.2f s %8.0f MB/s   peak %5llu MiB (started at %llu MiB)\n", label,
                seconds, bytes / seconds / 1e6, static_cast<unsigned long long>(peak >> 10),
                static_cast<unsigned long long>(start >> 10));
}

void bench_set(const char* title, std::size_t count, std::size_t size) {
    storage::testing::TempFolder folder;
    state::OpenDisk disk = velmora::bench::local_disk(folder.path() / "disco");
    std::printf("%s\n", title);
    if (!fill_disk(disk, count, size)) return;
    const std::uint64_t bytes = std::uint64_t{count} * size;
    export_once(disk, folder.path() / "cartella", false, bytes, "folder");
    fs::remove_all(folder.path() / "cartella");
    export_once(disk, folder.path() / "copia.zip", true, bytes, "ZIP archive");
}

}  // namespace

int main() {
    bench_set("export, 10,000 x 10 KiB, 4+2 over 3 local back ends", 10'000, 10 * 1024);
    bench_set("export, 4 x 1 GiB, 4+2 over 3 local back ends", 4, std::size_t{1} << 30);
    return 0;
}
