#pragma once
// The two per-file loops of a disk export. The folder writer reads each file's content and
// writes it below the destination folder (through a temporary ".velmora-parte" file renamed
// into place), honouring pause and stop and reporting progress; the archive reader only reads
// each file's content and hands it back for the archive. Both run at most
// kExportFilesInFlight files at once as tasks of the caller's executor, and give one outcome
// per item: the folder writer in completion order, the archive reader in item order.
//
// A failed read or write becomes that file's FileFailed outcome; the loops never end early
// because of it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>
#include <velmora/engine/read_plan.hpp>
#include <velmora/state/operation_control.hpp>
#include <velmora/types/bounded_stream.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

inline constexpr std::size_t kExportFilesInFlight = 16;

struct ExportWritten {
    std::uint64_t length = 0;
};
struct ExportContentRead {
    std::vector<std::uint8_t> bytes;
};
struct ExportIncomplete {};      // decided by the export: the file is missing or not complete
struct ExportAlreadyPresent {};  // decided by the export: something exists at the target
struct ExportFileFailed {
    std::string text;
};
struct ExportStopped {};
struct ExportQueued {};  // an input mark only: the item is still to be handled

// The alternatives keep this order; their indices are the outcome's stable numbers.
using ExportOutcome =
    std::variant<ExportWritten, ExportContentRead, ExportIncomplete, ExportAlreadyPresent,
                 ExportFileFailed, ExportStopped, ExportQueued>;

struct ExportItem {
    std::string path;                        // inside the disk, "/"-separated
    ExportOutcome outcome = ExportQueued{};  // Queued, or an outcome the export already decided
    std::optional<ReadPlan> plan;            // the whole file, when queued
};

struct ItemOutcome {
    std::size_t item = 0;  // position in the list given to the loop
    ExportOutcome outcome;
};

using ExportProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// What every unit of one folder export shares.
struct FolderExport {
    std::filesystem::path destination;
    std::shared_ptr<state::OperationControl> control;
    std::shared_ptr<std::atomic<std::uint64_t>> finished;
    ExportProgress progress;
    std::uint64_t total = 0;
};

// Where an item's path lands below the destination; none when a piece of it is not a plain
// file name (".", "..", a root), so nothing can be written outside the destination.
[[nodiscard]] std::optional<std::filesystem::path> export_destination(
    const std::filesystem::path& destination, std::string_view item_path);

// The temporary file the content is written to before it is renamed to `target`.
[[nodiscard]] std::filesystem::path export_temporary_path(const std::filesystem::path& target);

[[nodiscard]] Task<ExportOutcome> export_file_to_folder(ExportItem item,
                                                        const FolderExport& shared);
[[nodiscard]] Task<ExportOutcome> read_file_for_archive(ExportItem item);

// The loops over a list of items; the sink answers whether to go on.
Task<void> write_files_to_folder(std::vector<ExportItem> items, const FolderExport& shared,
                                 ResultSink<ItemOutcome> sink);
Task<void> read_files_for_archive(std::vector<ExportItem> items, ResultSink<ItemOutcome> sink);

}  // namespace velmora::engine
