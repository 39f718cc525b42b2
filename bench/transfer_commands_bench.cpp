// The backup archive both ways: a data folder of 1 GiB in 20,000 files of content that does not
// compress is written into a backup archive and restored from it, as export_backup and
// import_backup run it on the blocking pool. Each way prints its throughput in MB/s of the
// folder's bytes and its peak resident memory (VmHWM, reset before the run) beside the resident
// size it started from; files are streamed, so the peak stays near the start. Prints figures;
// never fails.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <velmora/commands/transfer/backup_archive.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "memory_phase.hpp"
#include "seeded_content.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFiles = 20'000;
constexpr std::uint64_t kTotalBytes = std::uint64_t{1} << 30;
constexpr std::size_t kFilesPerFolder = 200;

// The folder's files, 100 folders of 200; false when one cannot be written.
bool fill_data_folder(const fs::path& folder) {
    const std::size_t size = kTotalBytes / kFiles;
    for (std::size_t i = 0; i < kFiles; ++i) {
        const fs::path path = folder / "disks" / ("d" + std::to_string(i / kFilesPerFolder)) /
                              ("f" + std::to_string(i));
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        const auto content = velmora::bench::seeded_content(size, i);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()),
                  static_cast<std::streamsize>(content.size()));
        if (!out) return false;
    }
    return true;
}

template <class Run>
void measure(const char* label, Run run) {
    const std::uint64_t start_kib = velmora::bench::start_phase();
    const auto started = Clock::now();
    const auto outcome = run();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!outcome) {
        std::printf("%s: failed: %s\n", label, outcome.error().c_str());
        return;
    }
    const double megabytes = static_cast<double>(kTotalBytes) / 1e6;
    std::printf("%s: %.1f MB/s (%.2f s), peak memory %llu KiB (at start %llu KiB)\n", label,
                megabytes / seconds, seconds,
                static_cast<unsigned long long>(velmora::bench::status_kib("VmHWM")),
                static_cast<unsigned long long>(start_kib));
}

}  // namespace

int main() {
    velmora::storage::testing::TempFolder folder;
    const fs::path data = folder.path() / "dati";
    const fs::path archive = folder.path() / "velmora-backup.zip";
    const fs::path restored = folder.path() / "ripristino";
    std::printf("backup archive: 1 GiB in %zu files, content that does not compress\n", kFiles);
    if (!fill_data_folder(data)) {
        std::printf("the data folder could not be written\n");
        return 0;
    }
    measure("backup export", [&] { return velmora::commands::write_backup_zip(data, archive); });
    measure("backup import",
            [&] { return velmora::commands::extract_backup_zip(archive, restored); });
    return 0;
}
