// Package export and import of a 1 GiB disk (16 files of 64 MiB) kept 4+2 on three local back
// ends in a temporary folder: the export with every chunk in the chunk cache, the export from
// the fragments, the import into a second space 4+2 on three other local back ends, then the
// export from fragments and the import again with 20 ms added to every get and put. Each run
// is one task on a single-thread runtime, as the application runs it. Prints MB/s and the peak
// resident memory (VmHWM, reset before each run); never fails on a time.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <velmora/crypto/random.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/transfer/package_export.hpp>
#include <velmora/transfer/package_import.hpp>

#include "transfer_spaces.hpp"

namespace {

namespace transfer = velmora::transfer;
namespace storage = velmora::storage;
namespace state = velmora::state;
using namespace velmora::transfer::testing;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 16;
constexpr std::size_t kFileSize = 64ULL << 20;
constexpr std::uint64_t kCacheBudget = 2ULL << 30;
constexpr auto kLatency = std::chrono::milliseconds(20);

// The peak resident set starts again from the current one.
void reset_peak_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::string peak_memory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return line.substr(line.find_first_not_of(" \t", 6));
    }
    return "?";
}

void report(const char* what, std::uint64_t bytes, Clock::duration took) {
    const double seconds = std::chrono::duration<double>(took).count();
    std::printf("%-40s %8.1f MB/s  (%.2f s, peak %s)\n", what, bytes / seconds / 1e6, seconds,
                peak_memory().c_str());
    std::fflush(stdout);
}

void add_latency(TestStorage& storage) {
    for (auto operation : {storage::BackendOperation::Get, storage::BackendOperation::GetWithHint,
                           storage::BackendOperation::PutReturningId})
        storage.faulty->add_fault(operation, storage::Fault::delay(kLatency));
}

void run_export(const char* what, LocalSpace& source, const std::filesystem::path& package) {
    const auto control = std::make_shared<state::OperationControl>();
    reset_peak_memory();
    const auto start = Clock::now();
    const auto result = run_task(transfer::write_export_package(
        source.space(), "Grande", package, [](auto, auto) {}, 0, control));
    const auto took = Clock::now() - start;
    if (!result) {
        std::printf("%s: %s\n", what, result.error().message().c_str());
        return;
    }
    report(what, result->byte, took);
}

void run_import(const char* what, LocalSpace& target, const std::filesystem::path& package,
                const std::vector<std::string>& storages) {
    const auto control = std::make_shared<state::OperationControl>();
    transfer::ImportDestination destination{{}, 4, 2};
    for (const std::string& name : storages) destination.backends.push_back(bucket(name));
    reset_peak_memory();
    const auto start = Clock::now();
    const auto result = run_task(transfer::import_package_with_backends(
        target.space(), package, std::nullopt, destination, [](auto, auto) {}, control));
    const auto took = Clock::now() - start;
    if (!result) {
        std::printf("%s: %s\n", what, result.error().message().c_str());
        return;
    }
    report(what, result->byte, took);
}

}  // namespace

int main() {
    storage::testing::TempFolder folder;
    const auto master = std::make_shared<const velmora::crypto::LockedKey>(
        velmora::crypto::random_locked_key());
    LocalSpace source(folder.path() / "a", master, {}, kCacheBudget);
    for (const char* name : {"a1", "a2", "a3"}) source.add_storage(name);
    {
        DiskWriter writer(source, disk_id_of(0x21), {"a1", "a2", "a3"}, 4, 2);
        for (int i = 0; i < kFiles; ++i) {
            writer.write("file-" + std::to_string(i),
                         random_bytes(kFileSize, static_cast<std::uint32_t>(i)),
                         ChunkCopies::PlacedAndCached);
        }
        writer.finish("Grande");
    }
    const std::filesystem::path package = folder.path() / "Grande.velmora";

    run_export("export, every chunk cached", source, package);
    state::cache_clear(state::ChunkCache{
        *source.space().chunk_cache_dir() / state::disk_id_text(disk_id_of(0x21)), kCacheBudget});
    run_export("export, from fragments", source, package);

    LocalSpace target(folder.path() / "b", master);
    for (const char* name : {"b1", "b2", "b3"}) target.add_storage(name);
    run_import("import, 4+2 on three local back ends", target, package, {"b1", "b2", "b3"});

    for (const char* name : {"a1", "a2", "a3"}) add_latency(source.storage(name));
    run_export("export, from fragments, 20 ms a get", source, package);
    LocalSpace slow(folder.path() / "c", master);
    for (const char* name : {"c1", "c2", "c3"}) add_latency(slow.add_storage(name));
    run_import("import, 20 ms a put", slow, package, {"c1", "c2", "c3"});
    return 0;
}
