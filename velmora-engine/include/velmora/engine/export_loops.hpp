#pragma once
// The two per-file loops of a disk export. The folder writer reads each file's content and
// writes it below the destination folder (through a hidden temporary file named apart by the
// export's tag, marked as an export's, export_leftovers.hpp, whose path the caller has noted,
// created exclusively, so nothing standing at that name is ever removed or followed, flushed
// and renamed into place, the folder flushed after), honouring pause and stop and reporting
// progress; the archive reader
// only reads each file's content and hands it back for the archive. Both run at most
// kExportFilesInFlight files at once as tasks of the caller's executor, and give one outcome
// per item: the folder writer in completion order, the archive reader in item order.
//
// A failed read or write becomes that file's FileFailed outcome, with the system's text for a
// folder, write, flush or rename that fails; the loops never end early because of it.
//
// A file over the whole-file limit is never held whole: the folder writer streams its chunks
// in file order, at most kChunksInFlight at a time, into its temporary file, and the archive
// reader hands back its plan (ExportToStream) for the archive to stream when its turn comes.
// Folders created below the destination are checked without following links, and a link or a
// non-folder in the way refuses the file ("percorso non esportabile: {path}"), so nothing is
// written outside the destination.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>
#include <velmora/engine/read_plan.hpp>
#include <velmora/state/operation_control.hpp>
#include <velmora/types/bounded_stream.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

inline constexpr std::size_t kExportFilesInFlight = 16;
inline constexpr std::uint64_t kExportWholeFileLimit = 8 * 1024 * 1024;
// The failure of a file whose content came out shorter than planned.
inline constexpr std::string_view kExportShortReadText = "lettura incompleta del file";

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
struct ExportToStream {  // the archive reader's answer for a file over the whole-file limit
    ReadPlan plan;
};

// The alternatives keep this order; their indices are the outcome's stable numbers.
using ExportOutcome =
    std::variant<ExportWritten, ExportContentRead, ExportIncomplete, ExportAlreadyPresent,
                 ExportFileFailed, ExportStopped, ExportQueued, ExportToStream>;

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

// A random text that sets one folder export's temporaries apart from every file of the user's.
[[nodiscard]] std::string new_export_temporary_tag();

// What every unit of one folder export shares.
struct FolderExport {
    std::filesystem::path destination;
    std::shared_ptr<state::OperationControl> control;
    std::shared_ptr<std::atomic<std::uint64_t>> finished;
    ExportProgress progress;
    std::uint64_t total = 0;
    std::uint64_t whole_file_limit = kExportWholeFileLimit;
    std::string temporary_tag = new_export_temporary_tag();
};

using ArchiveSink = std::function<Task<bool>(ItemOutcome)>;

// Takes the next piece of a streamed file and answers whether to go on.
using ChunkWrite = std::function<bool(std::span<const std::uint8_t>)>;

// The pieces of one path between "/" separators, each a plain name: not ".", "..", and without
// "\", ":", NUL or a control character; none when one is not. Runs of "/" only separate.
[[nodiscard]] std::optional<std::vector<std::string>> exportable_components(
    std::string_view item_path);

// Where an item's path lands below the destination; none when a piece of it is not exportable
// (exportable_components), so nothing can be written outside the destination.
[[nodiscard]] std::optional<std::filesystem::path> export_destination(
    const std::filesystem::path& destination, std::string_view item_path);

// The hidden temporary file the content is written to before it is renamed to `target`:
// ".{name}.{tag}.velmora-parte" beside it. It is created exclusively, so a file or link standing
// at that name fails the file and is left as it is.
[[nodiscard]] std::filesystem::path export_temporary_path(const std::filesystem::path& target,
                                                          std::string_view tag);

[[nodiscard]] Task<ExportOutcome> export_file_to_folder(ExportItem item,
                                                        const FolderExport& shared);
[[nodiscard]] Task<ExportOutcome> read_file_for_archive(
    ExportItem item, std::uint64_t whole_file_limit = kExportWholeFileLimit);

// The plan's content handed to `write` piece by piece in file order, at most kChunksInFlight
// pieces loading at once; the first read failure's text (a piece shorter than planned
// included). A write answering false ends the stream early without a failure.
[[nodiscard]] Task<std::expected<void, std::string>> stream_plan_chunks(ReadPlan plan,
                                                                        ChunkWrite write);

// The loops over a list of items; the sink answers whether to go on.
Task<void> write_files_to_folder(std::vector<ExportItem> items, const FolderExport& shared,
                                 ResultSink<ItemOutcome> sink);
Task<void> read_files_for_archive(std::vector<ExportItem> items, ResultSink<ItemOutcome> sink);
// The same with a sink that may wait (for a pause, for a streamed file) before the next result.
Task<void> read_files_for_archive(std::vector<ExportItem> items, ArchiveSink sink,
                                  std::uint64_t whole_file_limit = kExportWholeFileLimit);

}  // namespace velmora::engine
