#include <system_error>
#include <utility>
#include <velmora/engine/export_loops.hpp>
#include <velmora/engine/read_plan_execution.hpp>
#include <velmora/storage/file_io.hpp>

namespace velmora::engine {
namespace {

constexpr std::string_view kTemporarySuffix = ".velmora-parte";
constexpr std::uint64_t kProgressEvery = 4;

bool is_plain_file_name(std::string_view piece) {
    if (piece == "." || piece == "..") return false;
    if (piece.find('\0') != std::string_view::npos) return false;
    const std::filesystem::path as_path{std::string(piece)};
    return !as_path.has_root_path() && as_path.filename() == as_path;
}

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

ExportOutcome write_below(const std::filesystem::path& target,
                          std::span<const std::uint8_t> content) {
    std::error_code failure;
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), failure);
    if (!failure) failure = storage::replace_file(target, export_temporary_path(target), content);
    if (failure) return ExportFileFailed{failure.message()};
    return ExportWritten{content.size()};
}

void count_finished(const FolderExport& shared) {
    const std::uint64_t done = shared.finished->fetch_add(1) + 1;
    if (shared.progress && (done % kProgressEvery == 0 || done == shared.total)) {
        shared.progress(done, shared.total);
    }
}

Task<ExportOutcome> handle_for_folder(ExportItem item, const FolderExport& shared) {
    if (auto decided = outcome_before_reading(item)) co_return std::move(*decided);
    const state::OperationState state = co_await shared.control->wait_while_paused();
    if (state == state::OperationState::Stop) co_return ExportStopped{};
    const auto target = export_destination(shared.destination, item.path);
    if (!target) co_return ExportFileFailed{"percorso non esportabile: " + item.path};
    auto content = co_await read_content(std::move(*item.plan));
    if (!content) co_return ExportFileFailed{std::move(content.error())};
    co_return write_below(*target, *content);
}

Task<ItemOutcome> with_position(std::size_t position, Task<ExportOutcome> unit) {
    ExportOutcome outcome = co_await std::move(unit);
    co_return ItemOutcome{position, std::move(outcome)};
}

// A source that hands out one unit per item, each yielding its position with its outcome.
template <class MakeUnit>
TaskSource<ItemOutcome> units_over(std::vector<ExportItem>& items, MakeUnit make_unit) {
    return
        [&items, make_unit, next = std::size_t{0}]() mutable -> std::optional<Task<ItemOutcome>> {
            if (next == items.size()) return std::nullopt;
            const std::size_t position = next++;
            return with_position(position, make_unit(std::move(items[position])));
        };
}

}  // namespace

std::optional<std::filesystem::path> export_destination(const std::filesystem::path& destination,
                                                        std::string_view item_path) {
    std::filesystem::path target = destination;
    while (!item_path.empty()) {
        const std::size_t slash = item_path.find('/');
        const std::string_view piece = item_path.substr(0, slash);
        item_path =
            slash == std::string_view::npos ? std::string_view{} : item_path.substr(slash + 1);
        if (piece.empty()) continue;
        if (!is_plain_file_name(piece)) return std::nullopt;
        target /= std::string(piece);
    }
    return target;
}

std::filesystem::path export_temporary_path(const std::filesystem::path& target) {
    std::filesystem::path temporary = target;
    temporary.replace_filename(target.filename().string() + std::string(kTemporarySuffix));
    return temporary;
}

Task<ExportOutcome> export_file_to_folder(ExportItem item, const FolderExport& shared) {
    ExportOutcome outcome = co_await handle_for_folder(std::move(item), shared);
    count_finished(shared);
    co_return outcome;
}

Task<ExportOutcome> read_file_for_archive(ExportItem item) {
    if (auto decided = outcome_before_reading(item)) co_return std::move(*decided);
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
    co_await stream_in_order<ItemOutcome>(
        units_over(items, [](ExportItem item) { return read_file_for_archive(std::move(item)); }),
        kExportFilesInFlight, std::move(sink));
}

}  // namespace velmora::engine
