/*
 * Exports files into one ZIP archive, built under a temporary path and renamed to its destination
 * once it is complete and synced. Items that the archive cannot take are refused before any read;
 * the engine then reads the others and passes each outcome to take_outcome, which stores it in the
 * archive or notes it in the result. All steps share one ZipRun, whose vectors are indexed by item
 * number. A failure to read a file costs only that file, while a failure to write the archive sets
 * fatal and ends the run.
 */
#include "zip_export.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <system_error>
#include <velmora/engine/export_leftovers.hpp>
#include <velmora/storage/file_io.hpp>
#include <velmora/transfer/export_temporary.hpp>
#include <velmora/transfer/zip_writer.hpp>

namespace velmora::transfer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStoppedText = "esportazione interrotta: l'archivio non è stato scritto";

std::string system_text() {
    return std::error_code(errno, std::system_category()).message();
}

std::string join_components(const std::vector<std::string>& pieces) {
    std::string name;
    for (const std::string& piece : pieces) {
        if (!name.empty()) name += '/';
        name += piece;
    }
    return name;
}

// What one archive run holds while the outcomes come in.
struct ZipRun {
    ZipWriter writer;
    // paths, entry_names and entry_sizes run in parallel: the item number in an outcome indexes
    // all three.
    std::vector<std::string> paths;
    std::vector<std::string> entry_names;    // empty for a decided entry
    std::vector<std::uint64_t> entry_sizes;  // as the plan gives them
    std::shared_ptr<state::OperationControl> control;
    engine::ExportProgress progress;
    ExportFolderResult result;
    std::uint64_t processed = 0;
    bool stopped = false;
    std::optional<std::string> fatal;  // a write failure on the archive
};

// The entry's name, or the refusal's text when the archive cannot take it.
std::expected<std::string, std::string> entry_name_for(std::string_view path) {
    const auto pieces = engine::exportable_components(path);
    if (!pieces) return std::unexpected("percorso non esportabile: " + std::string(path));
    std::string name = join_components(*pieces);
    if (auto allowed = zip_entry_name_allowed(name); !allowed)
        return std::unexpected(std::move(allowed.error()));
    return name;
}

// Decides before any read what the archive cannot take: a path it cannot name, a file too
// large for an entry.
void refuse_before_reading(ZipRun& run, std::vector<engine::ExportItem>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        engine::ExportItem& item = items[i];
        // An item without a plan was decided earlier and keeps its outcome.
        if (!item.plan) continue;
        auto name = entry_name_for(item.path);
        auto allowed = zip_entry_size_allowed(item.plan->total);
        if (!name) {
            item.outcome = engine::ExportFileFailed{std::move(name.error())};
        } else if (!allowed) {
            item.outcome = engine::ExportFileFailed{std::move(allowed.error())};
        } else {
            run.entry_names[i] = std::move(*name);
            run.entry_sizes[i] = item.plan->total;
            continue;
        }
        // With an outcome set and its plan removed, a refused item looks like any other decided
        // one, and its file is not read.
        item.plan.reset();
    }
}

void store_whole(ZipRun& run, std::size_t index, const std::vector<std::uint8_t>& bytes) {
    const std::string& path = run.paths[index];
    // The check comes before begin_entry, so a file whose size has changed since planning leaves
    // no trace in the archive and is only listed as a failure.
    if (bytes.size() != run.entry_sizes[index]) {
        add_failure(run.result, path, std::string(engine::kExportShortReadText));
        return;
    }
    auto stored = run.writer.begin_entry(run.entry_names[index], bytes.size());
    if (stored) stored = run.writer.write(bytes);
    if (stored) stored = run.writer.end_entry();
    if (!stored) {
        // A failed write may have left part of an entry in the archive, so the whole run ends here
        // rather than this one file.
        run.fatal = std::move(stored.error());
        return;
    }
    ++run.result.esportati;
    run.result.byte += bytes.size();
}

// Stores a file piece by piece without holding it in memory. The entry's header, with the planned
// size, goes out before any content is read, so a read that fails or falls short has to be undone
// afterwards.
Task<void> store_streamed(ZipRun& run, std::size_t index, engine::ReadPlan plan) {
    const std::string& path = run.paths[index];
    const std::uint64_t size = run.entry_sizes[index];
    if (auto begun = run.writer.begin_entry(run.entry_names[index], size); !begun) {
        run.fatal = std::move(begun.error());
        co_return;
    }
    std::uint64_t written = 0;
    // The callback refers to locals of this coroutine, which stay alive in its frame until the
    // awaited call is over. Returning false asks the engine to stop reading.
    auto read = co_await engine::stream_plan_chunks(
        std::move(plan), [&run, &written, size](std::span<const std::uint8_t> piece) {
            // A piece that would pass the declared size is refused before it is written. With size
            // 100 and 80 written, a piece of 30 leaves written at 80, and the entry is abandoned
            // below.
            if (written + piece.size() > size) return false;
            auto stored = run.writer.write(piece);
            if (!stored) {
                run.fatal = std::move(stored.error());
                return false;
            }
            written += piece.size();
            return true;
        });
    // Tested before the read result, because an archive failure also stops the read and must not
    // be reported as a fault of the file.
    if (run.fatal) co_return;
    if (read && written == size) {
        if (auto ended = run.writer.end_entry(); !ended) {
            run.fatal = std::move(ended.error());
            co_return;
        }
        ++run.result.esportati;
        run.result.byte += size;
        co_return;
    }
    // The archive is cut back to where this entry began, so the next file can follow as if this
    // one had not been tried.
    if (auto cut = run.writer.abandon_entry(); !cut) {
        run.fatal = std::move(cut.error());
        co_return;
    }
    add_failure(run.result, path,
                read ? std::string(engine::kExportShortReadText) : std::move(read.error()));
}

// Handles one outcome and tells the engine whether to go on: false after a stop or an archive
// failure, true otherwise, also when the file itself failed.
Task<bool> take_outcome(ZipRun& run, engine::ItemOutcome done) {
    // A pause holds the run here, before the outcome is stored, so no entry is left half written
    // while it lasts.
    if (co_await run.control->wait_while_paused() == state::OperationState::Stop) {
        run.stopped = true;
        co_return false;
    }
    const std::string& path = run.paths[done.item];
    engine::ExportOutcome& outcome = done.outcome;
    if (auto* content = std::get_if<engine::ExportContentRead>(&outcome)) {
        store_whole(run, done.item, content->bytes);
    } else if (auto* streamed = std::get_if<engine::ExportToStream>(&outcome)) {
        co_await store_streamed(run, done.item, std::move(streamed->plan));
    } else if (std::holds_alternative<engine::ExportIncomplete>(outcome)) {
        run.result.incompleti.push_back(path);
    } else if (auto* failed = std::get_if<engine::ExportFileFailed>(&outcome)) {
        add_failure(run.result, path, failed->text);
    }
    if (run.fatal) co_return false;
    ++run.processed;
    const std::uint64_t total = run.paths.size();
    // The last item reports even when it is off the step. With 10 items, progress is called at 4,
    // 8 and 10.
    if (run.progress && (run.processed % kZipProgressEvery == 0 || run.processed == total))
        run.progress(run.processed, total);
    co_return true;
}

// Finishes, syncs and closes the archive; the first failure's text.
std::optional<std::string> close_archive(ZipRun& run, int fd) {
    std::optional<std::string> failure;
    // The order matters: finish() writes the central directory, so syncing earlier would miss it.
    // The descriptor is closed even after a failure.
    if (auto finished = run.writer.finish(); !finished) failure = std::move(finished.error());
    if (!failure && ::fsync(fd) != 0) failure = system_text();
    if (::close(fd) != 0 && !failure) failure = system_text();
    return failure;
}

}  // namespace

Task<std::expected<ExportFolderResult, std::string>> export_to_zip(
    ExportPlan plan, engine::ExportProgress progress,
    std::shared_ptr<state::OperationControl> control, ExportLimits limits) {
    const fs::path temporary = zip_temporary_path(plan.dest);
    std::error_code folder_failure;
    if (plan.dest.has_parent_path())
        fs::create_directories(plan.dest.parent_path(), folder_failure);
    if (folder_failure) co_return std::unexpected(folder_failure.message());
    if (auto cleared = clear_export_temporary(temporary); !cleared)
        co_return std::unexpected(std::move(cleared.error()));
    // The path is handed over before the file exists; if that fails, the run ends with no archive
    // file created.
    const auto noted = engine::note_export_temporaries({temporary});
    if (!noted) co_return std::unexpected(noted.error().message());
    const auto created = storage::create_fresh_file(temporary);
    if (!created) co_return std::unexpected(created.error().message());
    // ZipWriter uses this descriptor but does not close it, so each return below has to come after
    // a close.
    const int fd = *created;
    engine::mark_export_temporary(temporary);

    const std::size_t total = plan.names.size();
    // paths is copied from the plan before export_items gets the plan by mutable reference. The
    // name and size vectors start at full length, so they can be indexed by item number at once.
    ZipRun run{.writer = ZipWriter(fd, dos_time_of(std::time(nullptr))),
               .paths = plan.names,
               .entry_names = std::vector<std::string>(total),
               .entry_sizes = std::vector<std::uint64_t>(total),
               .control = std::move(control),
               .progress = std::move(progress),
               .result = {},
               .processed = 0,
               .stopped = false,
               .fatal = std::nullopt};
    std::vector<engine::ExportItem> items = export_items(plan);
    refuse_before_reading(run, items);
    // run is captured by reference and outlives the awaited call.
    co_await engine::read_files_for_archive(std::move(items),
                                            engine::ArchiveSink([&run](engine::ItemOutcome done) {
                                                return take_outcome(run, std::move(done));
                                            }),
                                            limits.whole_file_limit);

    if (run.fatal || run.stopped) {
        ::close(fd);
        // A stopped run deletes its temporary. Neither a stop nor a write failure touches a file
        // already at the destination.
        if (run.stopped) {
            storage::unlink_file(temporary);
            co_return std::unexpected(std::string(kStoppedText));
        }
        co_return std::unexpected(std::move(*run.fatal));
    }
    if (auto failure = close_archive(run, fd)) co_return std::unexpected(std::move(*failure));
    // Renaming after the sync and close means the destination name only ever points to a finished
    // archive. An existing file there is replaced in one step.
    if (::rename(temporary.c_str(), plan.dest.c_str()) != 0)
        co_return std::unexpected(system_text());
    engine::unmark_exported_file(plan.dest);
    // The rename is an entry in the folder, so the folder is synced as well to make it last. A
    // failure here is returned although the archive already stands at its destination.
    if (const std::error_code synced = storage::sync_folder(plan.dest.parent_path()))
        co_return std::unexpected(synced.message());
    co_return std::move(run.result);
}

}  // namespace velmora::transfer
