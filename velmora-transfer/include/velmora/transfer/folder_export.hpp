#pragma once
// Export of chosen files of a disk as plain files, below a folder or into one ZIP archive of
// stored entries.
//
// collect_export_entries runs on the disk as the caller holds it locked and decides what it
// can at once: a file missing or not complete is Incomplete, a target that exists is
// AlreadyPresent, a read plan that cannot be made is Failed; every other file gets its read
// plan and its target. It never fails as a whole.
//
// export_to_folder carries the plan out with the engine's export loops (export_loops.hpp):
// progress (0, total) first, then every 4 files and at the last; pause and stop are obeyed
// between files. Folder mode notes the temporaries of all the files it will write at once
// before the first (export_leftovers.hpp), and fails as a whole with the system's text only
// when that note cannot be written, before writing anything; otherwise it always gives a
// result, and a stop leaves the files written so far and counts the rest as "interrotti".
// ZIP mode writes "<dest stem>.zip.part" beside dest (created afresh: a link at that name is
// removed, never followed; a plain file there only when an export of ours left it,
// export_temporary.hpp), noted and marked as the package's is (export_leftovers.hpp), fsyncs
// it, renames it over dest and fsyncs the folder; it fails as a whole, with the system's or
// the writer's text, when the archive cannot be noted, created, written, finished or renamed,
// and with "esportazione interrotta: l'archivio non è stato scritto" on a stop (the partial
// archive removed, dest untouched). A file that cannot be read is cut back out of the archive
// and listed in "falliti"; one over 4,294,967,295 bytes, or whose entry name the writer
// refuses (zip_writer.hpp), is refused before it is read.
//
// A path component that is empty, "." or "..", or holds "/", "\", ":", NUL or a control
// character gives the file's "percorso non esportabile: {path}" line in both modes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>
#include <velmora/engine/export_loops.hpp>
#include <velmora/engine/read_plan.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/operation_control.hpp>
#include <velmora/types/task.hpp>

namespace velmora::transfer {

struct ExportWork {
    engine::ReadPlan plan;  // the whole file
    std::filesystem::path target;
};

struct ExportEntry {
    std::string path;
    std::optional<ExportWork> work;                // absent when the outcome is decided
    std::optional<engine::ExportOutcome> outcome;  // decided while collecting
};

struct ExportPlan {
    std::filesystem::path dest;
    std::vector<std::string> names;  // ascending byte order, each once
    std::vector<ExportEntry> entries;
};

// The JSON keys are these fields' names, in this order, but for failed_paths.
struct ExportFolderResult {
    std::uint64_t esportati = 0;
    std::uint64_t byte = 0;
    std::vector<std::string> incompleti;
    std::vector<std::string> gia_presenti;
    std::vector<std::string> falliti;  // "{path}: {text}"
    std::uint64_t interrotti = 0;
    std::vector<std::string> failed_paths;  // the paths of "falliti", in its order; not in JSON

    bool operator==(const ExportFolderResult&) const = default;
};

// What tests may tune; a file over the limit is streamed chunk by chunk instead of held whole.
struct ExportLimits {
    std::uint64_t whole_file_limit = engine::kExportWholeFileLimit;
};

[[nodiscard]] ExportPlan collect_export_entries(const state::OpenDisk& disk,
                                                const std::vector<std::string>& roots,
                                                const std::filesystem::path& dest);

[[nodiscard]] Task<std::expected<ExportFolderResult, std::string>> export_to_folder(
    ExportPlan plan, bool zip, engine::ExportProgress progress,
    std::shared_ptr<state::OperationControl> control, ExportLimits limits = {});

// The result's JSON value (`nlohmann::ordered_json(result)`), for the records that answer it.
void to_json(nlohmann::ordered_json& json, const ExportFolderResult& result);

// Compact JSON text of that value; text that is not valid UTF-8 has each bad byte replaced by
// U+FFFD.
[[nodiscard]] std::string export_folder_result_json(const ExportFolderResult& result);

// "copia.zip", "copia" and "copia.old" all give "copia.zip.part", beside dest.
[[nodiscard]] std::filesystem::path zip_temporary_path(const std::filesystem::path& dest);

}  // namespace velmora::transfer
