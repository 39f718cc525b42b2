/*
 * Exports files of a disk into a folder, or reads them for an archive. units_over turns the items
 * into tasks that run several at a time; folder exports report outcomes as they finish, archive
 * reads in the order of the items. A file bound for a folder is checked, waits while the export is
 * paused, gets its parent folders and is written to a temporary that is renamed into place.
 * Content above a size limit is not held whole in memory: the folder side streams it, the archive
 * side hands its plan back. A failure becomes the outcome of its own item, so the other items go
 * on.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/export_leftovers.hpp>
#include <velmora/engine/export_loops.hpp>
#include <velmora/engine/read_plan_execution.hpp>
#include <velmora/state/chunk_stream_limit.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/storage/file_io.hpp>

namespace velmora::engine {
namespace {

constexpr std::string_view kTemporarySuffix = ".velmora-parte";
// With 10 files, progress is reported after the 4th, the 8th and the 10th, since the last one is
// reported in any case.
constexpr std::uint64_t kProgressEvery = 4;

// Accepts a single path component only. Dot names and separators could lead out of the
// destination, and backslash and colon have a special meaning on some systems.
bool is_plain_file_name(std::string_view piece) {
    if (piece.empty() || piece == "." || piece == "..") return false;
    for (const char c : piece) {
        // Where char is signed, the bytes of non-ASCII letters are negative and would fall under
        // the 0x20 test; the cast keeps such names exportable.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

// Call it straight after the failing call, before anything else can change errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// Creates the folders between `destination` and `target` one by one; one that is a link or no
// folder refuses the file.
std::expected<void, std::error_code> make_folders_below(const std::filesystem::path& destination,
                                                        const std::filesystem::path& target) {
    std::error_code failure;
    // The destination itself is taken as it stands, links included; the strict checks start with
    // the folders below it.
    std::filesystem::create_directories(destination, failure);
    if (failure) return std::unexpected(failure);
    std::filesystem::path folder = destination;
    // For the destination /out, the target /out/a/b.txt leaves "a" to create. A file directly in
    // /out leaves ".", which the loop skips.
    const std::filesystem::path below = target.parent_path().lexically_relative(destination);
    for (const auto& piece : below) {
        if (piece == ".") continue;
        folder /= piece;
        // An existing name is no error, because an earlier run or another file exported at the
        // same time may have made the folder. What really stands there is settled by the lstat
        // below.
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return std::unexpected(last_error());
        struct stat info {};
        // lstat looks at the link and not at what it points to, so a link to a folder is refused
        // too.
        if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(last_error());
        if (!S_ISDIR(info.st_mode))
            return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    }
    return {};
}

ExportOutcome unexportable(const std::string& path) {
    return ExportFileFailed{"percorso non esportabile: " + path};
}

// An item that comes with a decided outcome keeps it, and a queued one without a plan counts as
// stopped. An empty answer means the item has a plan, which the callers rely on when they
// dereference it.
std::optional<ExportOutcome> outcome_before_reading(const ExportItem& item) {
    if (!std::holds_alternative<ExportQueued>(item.outcome)) return item.outcome;
    if (!item.plan) return ExportStopped{};
    return std::nullopt;
}

Task<std::expected<std::vector<std::uint8_t>, std::string>> read_content(ReadPlan plan) {
    auto content = co_await execute_read_plan(std::move(plan));
    if (!content) co_return std::unexpected(content.error().message());
    co_return std::move(*content);
}

// The file's rename is kept across a crash only once its folder is flushed too.
ExportOutcome written_in_place(const std::filesystem::path& target, std::uint64_t length) {
    // The file already stands at its target here, so this failure means that its name may not
    // survive a crash, not that the file is absent.
    if (const std::error_code failure = storage::sync_folder(target.parent_path()))
        return ExportFileFailed{failure.message()};
    return ExportWritten{length};
}

// The file's temporary beside it, created afresh and marked as an export's
// (export_leftovers.hpp).
struct FileTemporary {
    std::filesystem::path path;
    // Nothing closes this on destruction. Whoever opens a temporary must pass it to put_in_place,
    // which closes it on each path.
    int fd = -1;
};

std::expected<FileTemporary, std::error_code> open_temporary(const std::filesystem::path& target,
                                                             std::string_view tag) {
    std::filesystem::path temporary = export_temporary_path(target, tag);
    // O_EXCL makes the call fail if anything already has this name, a link included, so no
    // existing file is written over. The mode is narrowed by the process's umask.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(last_error());
    // Marked before any content goes in, so a crash halfway through the writing leaves a file that
    // the cleanup recognises.
    mark_export_temporary(temporary);
    return FileTemporary{.path = std::move(temporary), .fd = fd};
}

// One write may take only part of the data: of 10 bytes it may accept 6, and the loop goes on with
// the other 4. An interrupted call is repeated, and a result of 0 becomes an error so the loop
// cannot spin for ever.
std::error_code write_all(int fd, std::span<const std::uint8_t> piece) {
    while (!piece.empty()) {
        const ssize_t n = ::write(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
        piece = piece.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// Flushes and closes the temporary and renames it onto the target, unless `failure` says the
// content did not go in whole; the temporary is removed on any failure.
std::error_code put_in_place(FileTemporary& temporary, const std::filesystem::path& target,
                             std::error_code failure) {
    // The content is flushed before the rename; otherwise a crash could leave the final name on a
    // file whose data never reached the disk.
    if (!failure && ::fsync(temporary.fd) != 0) failure = last_error();
    // Closes even after a failure, so the descriptor does not leak, but the first error is the one
    // kept.
    if (::close(temporary.fd) != 0 && !failure) failure = last_error();
    // The rename replaces an existing target in one step, so a reader sees the old file or the new
    // one, not a mixture.
    if (!failure && ::rename(temporary.path.c_str(), target.c_str()) != 0) failure = last_error();
    if (failure) {
        storage::unlink_file(temporary.path);
        return failure;
    }
    // The mark moves along with the rename and is removed only now. Removed earlier, it would
    // leave a moment in which a crash strands a temporary that the cleanup passes over.
    unmark_exported_file(target);
    return {};
}

ExportOutcome write_below(const std::filesystem::path& target, std::string_view tag,
                          std::span<const std::uint8_t> content) {
    auto temporary = open_temporary(target, tag);
    if (!temporary) return ExportFileFailed{temporary.error().message()};
    // The result of write_all goes in as an argument, so put_in_place closes and removes the
    // temporary when the writing failed as well.
    if (const std::error_code failure =
            put_in_place(*temporary, target, write_all(temporary->fd, content)))
        return ExportFileFailed{failure.message()};
    return written_in_place(target, content.size());
}

// The plan's content streamed into the temporary file, flushed, then renamed onto the target.
Task<ExportOutcome> stream_below(const std::filesystem::path& target, std::string tag,
                                 ReadPlan plan) {
    // Read before the plan is moved away; the bytes written are compared with it, so content that
    // comes out short is not put in place.
    const std::uint64_t expected = plan.total;
    auto temporary = open_temporary(target, tag);
    if (!temporary) co_return ExportFileFailed{temporary.error().message()};
    std::error_code write_failure;
    std::uint64_t written = 0;
    auto read =
        co_await stream_plan_chunks(std::move(plan), [&](std::span<const std::uint8_t> piece) {
            write_failure = write_all(temporary->fd, piece);
            if (!write_failure) written += piece.size();
            return !write_failure;
        });
    if (read && written != expected) read = std::unexpected(std::string(kExportShortReadText));
    // Content that did not come whole never goes in place; the read's own text says why.
    const std::error_code failure = put_in_place(
        *temporary, target, read ? write_failure : std::make_error_code(std::errc::io_error));
    if (!read) co_return ExportFileFailed{std::move(read.error())};
    if (failure) co_return ExportFileFailed{failure.message()};
    co_return written_in_place(target, written);
}

void count_finished(const FolderExport& shared) {
    // fetch_add returns the value before the addition, so files that finish at the same moment
    // still get different numbers.
    const std::uint64_t done = shared.finished->fetch_add(1) + 1;
    if (shared.progress && (done % kProgressEvery == 0 || done == shared.total)) {
        shared.progress(done, shared.total);
    }
}

// `shared` is held by reference across the waits, so it must outlive the task.
Task<ExportOutcome> handle_for_folder(ExportItem item, const FolderExport& shared) {
    if (auto decided = outcome_before_reading(item)) co_return std::move(*decided);
    // The wait comes before any folder is made or content read, so an export stopped during a
    // pause leaves nothing behind for this file.
    const state::OperationState state = co_await shared.control->wait_while_paused();
    if (state == state::OperationState::Stop) co_return ExportStopped{};
    const auto target = export_destination(shared.destination, item.path);
    if (!target) co_return unexportable(item.path);
    if (auto folders = make_folders_below(shared.destination, *target); !folders) {
        // A link or a file in the way is the path's fault; anything else is the system's.
        if (folders.error() == std::errc::not_a_directory) co_return unexportable(item.path);
        co_return ExportFileFailed{folders.error().message()};
    }
    // A file of exactly the limit is still read whole; only a larger one is streamed.
    if (item.plan->total > shared.whole_file_limit)
        co_return co_await stream_below(*target, shared.temporary_tag, std::move(*item.plan));
    auto content = co_await read_content(std::move(*item.plan));
    if (!content) co_return ExportFileFailed{std::move(content.error())};
    co_return write_below(*target, shared.temporary_tag, *content);
}

// One entry of a plan as a plan of its own.
ReadPlan piece_of(const ReadPlan& plan, const ReadPlanEntry& entry) {
    // An entry from 100 to 300 gives a plan with a total of 200, the length that read_piece then
    // demands.
    return ReadPlan{.entries = {entry}, .fetch = plan.fetch, .total = entry.end - entry.begin};
}

// A piece of the wrong length is an error even if the read succeeded, since it would shift all the
// content after it in the file.
Task<std::expected<std::vector<std::uint8_t>, std::string>> read_piece(ReadPlan piece) {
    const std::uint64_t wanted = piece.total;
    auto bytes = co_await read_content(std::move(piece));
    if (bytes && bytes->size() != wanted)
        co_return std::unexpected(std::string(kExportShortReadText));
    co_return bytes;
}

// Units may finish in another order than they started, so each outcome carries the position of its
// item.
Task<ItemOutcome> with_position(std::size_t position, Task<ExportOutcome> unit) {
    ExportOutcome outcome = co_await std::move(unit);
    co_return ItemOutcome{position, std::move(outcome)};
}

// A source that hands out one unit per item, each yielding its position with its outcome.
template <class MakeUnit>
TaskSource<ItemOutcome> units_over(std::vector<ExportItem>& items, MakeUnit make_unit) {
    // The vector is held by reference and its items are moved out one by one as units are asked
    // for. It must therefore outlive the source, which the callers ensure by keeping it as a
    // parameter of their own coroutine.
    return
        [&items, make_unit, next = std::size_t{0}]() mutable -> std::optional<Task<ItemOutcome>> {
            if (next == items.size()) return std::nullopt;
            const std::size_t position = next++;
            return with_position(position, make_unit(std::move(items[position])));
        };
}

}  // namespace

// Splits at slashes and skips empty pieces, so "/a//b.txt/" gives "a" and "b.txt". One bad piece
// refuses the whole path, as in "a/../b", and so does a path with no pieces at all.
std::optional<std::vector<std::string>> exportable_components(std::string_view item_path) {
    std::vector<std::string> pieces;
    while (!item_path.empty()) {
        const std::size_t slash = item_path.find('/');
        const std::string_view piece = item_path.substr(0, slash);
        // Without the npos test, slash + 1 would wrap to 0 and the last piece would be taken again
        // without end.
        item_path =
            slash == std::string_view::npos ? std::string_view{} : item_path.substr(slash + 1);
        if (piece.empty()) continue;
        if (!is_plain_file_name(piece)) return std::nullopt;
        pieces.emplace_back(piece);
    }
    if (pieces.empty()) return std::nullopt;
    return pieces;
}

std::optional<std::filesystem::path> export_destination(const std::filesystem::path& destination,
                                                        std::string_view item_path) {
    auto pieces = exportable_components(item_path);
    if (!pieces) return std::nullopt;
    std::filesystem::path target = destination;
    // Appending an absolute path would replace the destination, but no piece contains a slash, so
    // the target stays below it.
    for (const std::string& piece : *pieces) target /= piece;
    return target;
}

// Reads up to kChunksInFlight pieces at once but passes them to `write` in plan order. A false
// from `write` ends the stream without an error here, so the caller has to keep its own reason.
Task<std::expected<void, std::string>> stream_plan_chunks(ReadPlan plan, ChunkWrite write) {
    std::optional<std::string> failure;
    std::size_t next = 0;
    // The source refers to `plan` and `next`, which live in this coroutine's frame until the
    // stream below has ended.
    TaskSource<std::expected<std::vector<std::uint8_t>, std::string>> source =
        [&plan,
         &next]() -> std::optional<Task<std::expected<std::vector<std::uint8_t>, std::string>>> {
        if (next == plan.entries.size()) return std::nullopt;
        return read_piece(piece_of(plan, plan.entries[next++]));
    };
    co_await stream_in_order<std::expected<std::vector<std::uint8_t>, std::string>>(
        std::move(source), state::kChunksInFlight,
        [&](std::expected<std::vector<std::uint8_t>, std::string> piece) {
            if (!piece) {
                failure = std::move(piece.error());
                return false;
            }
            return write(*piece);
        });
    if (failure) co_return std::unexpected(std::move(*failure));
    co_return std::expected<void, std::string>{};
}

// Sixteen random bytes as hex text, so the temporaries of two exports to the same target get
// different names.
std::string new_export_temporary_tag() {
    std::array<std::uint8_t, 16> bytes{};
    crypto::random_bytes(bytes);
    return state::to_hex(bytes);
}

// Stays in the target's folder, so the rename does not cross file systems. For /out/b.txt and the
// tag 0f the result is /out/.b.txt.0f.velmora-parte.
std::filesystem::path export_temporary_path(const std::filesystem::path& target,
                                            std::string_view tag) {
    std::filesystem::path temporary = target;
    temporary.replace_filename(
        fmt::format(".{}.{}{}", target.filename().string(), tag, kTemporarySuffix));
    return temporary;
}

Task<ExportOutcome> export_file_to_folder(ExportItem item, const FolderExport& shared) {
    // Failed and stopped files are counted as well, so the count can reach the total whatever
    // happens to single files.
    ExportOutcome outcome = co_await handle_for_folder(std::move(item), shared);
    count_finished(shared);
    co_return outcome;
}

// Above the limit the plan is returned unread, and whoever receives the outcome has to read the
// content from it.
Task<ExportOutcome> read_file_for_archive(ExportItem item, std::uint64_t whole_file_limit) {
    if (auto decided = outcome_before_reading(item)) co_return std::move(*decided);
    if (item.plan->total > whole_file_limit) co_return ExportToStream{std::move(*item.plan)};
    auto content = co_await read_content(std::move(*item.plan));
    if (!content) co_return ExportFileFailed{std::move(content.error())};
    co_return ExportContentRead{std::move(*content)};
}

Task<void> write_files_to_folder(std::vector<ExportItem> items, const FolderExport& shared,
                                 ResultSink<ItemOutcome> sink) {
    co_await stream_as_completed<ItemOutcome>(
        units_over(
            items,
            [&shared](ExportItem item) { return export_file_to_folder(std::move(item), shared); }),
        kExportFilesInFlight, std::move(sink));
}

Task<void> read_files_for_archive(std::vector<ExportItem> items, ResultSink<ItemOutcome> sink) {
    // Outcomes reach the sink in item order, even when a later file has been read first.
    co_await stream_in_order<ItemOutcome>(
        units_over(items, [](ExportItem item) { return read_file_for_archive(std::move(item)); }),
        kExportFilesInFlight, std::move(sink));
}

Task<void> read_files_for_archive(std::vector<ExportItem> items, ArchiveSink sink,
                                  std::uint64_t whole_file_limit) {
    // Keeps item order too, but the caller's limit decides which files come back as plans instead
    // of content.
    co_await stream_in_order_awaiting<ItemOutcome>(
        units_over(items,
                   [whole_file_limit](ExportItem item) {
                       return read_file_for_archive(std::move(item), whole_file_limit);
                   }),
        kExportFilesInFlight, std::move(sink));
}

}  // namespace velmora::engine
