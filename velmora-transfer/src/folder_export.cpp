/*
 * Plans an export of disk paths and carries it out into a folder or a ZIP. collect_export_entries
 * gives each path either work to do or an outcome already settled, before any file is written.
 * export_to_folder then passes the plan to the ZIP export or to export_below_folder, which
 * collects one outcome per item and tallies them. The plan's names and entries share one sorted
 * order, and results are matched to paths by that index.
 */
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <velmora/engine/export_leftovers.hpp>
#include <velmora/engine/pins.hpp>
#include <velmora/transfer/folder_export.hpp>

#include "zip_export.hpp"

namespace velmora::transfer {
namespace {

namespace fs = std::filesystem;

ExportEntry decided(const std::string& path, engine::ExportOutcome outcome) {
    return {.path = path, .work = std::nullopt, .outcome = std::move(outcome)};
}

// The first check that applies settles the path: an incomplete file is reported as such even if
// its target is already present.
ExportEntry entry_for(const state::OpenDisk& disk, const std::string& path, const fs::path& dest) {
    const auto node = disk.fat.resolve_path_node(path);
    if (!node || !(*node)->completo) return decided(path, engine::ExportIncomplete{});
    auto target = engine::export_destination(dest, path);
    if (!target)
        return decided(path, engine::ExportFileFailed{"percorso non esportabile: " + path});
    std::error_code unreadable;
    // The link itself is examined, so even a dangling link counts as present. If the status cannot
    // be read, the path does not count as present and planning goes on.
    if (fs::exists(fs::symlink_status(*target, unreadable)))
        return decided(path, engine::ExportAlreadyPresent{});
    auto plan = engine::read_plan(disk, path, 0, (*node)->size);
    if (!plan) return decided(path, engine::ExportFileFailed{plan.error().message()});
    return {.path = path,
            .work = ExportWork{.plan = std::move(*plan), .target = std::move(*target)},
            .outcome = std::nullopt};
}

// Stopped files are only counted, without their paths; an outcome of a kind not named here adds
// nothing.
void tally(ExportFolderResult& result, const std::string& path,
           const engine::ExportOutcome& outcome) {
    if (const auto* written = std::get_if<engine::ExportWritten>(&outcome)) {
        ++result.esportati;
        result.byte += written->length;
    } else if (std::holds_alternative<engine::ExportIncomplete>(outcome)) {
        result.incompleti.push_back(path);
    } else if (std::holds_alternative<engine::ExportAlreadyPresent>(outcome)) {
        result.gia_presenti.push_back(path);
    } else if (const auto* failed = std::get_if<engine::ExportFileFailed>(&outcome)) {
        add_failure(result, path, failed->text);
    } else if (std::holds_alternative<engine::ExportStopped>(outcome)) {
        ++result.interrotti;
    }
}

// The temporaries the files to write go through, noted at once before the first is made.
std::expected<engine::NotedTemporaries, std::error_code> note_temporaries(const ExportPlan& plan,
                                                                          std::string_view tag) {
    std::vector<fs::path> temporaries;
    for (const ExportEntry& entry : plan.entries) {
        // Entries settled during planning write nothing and need no temporary.
        if (entry.work)
            temporaries.push_back(engine::export_temporary_path(entry.work->target, tag));
    }
    return engine::note_export_temporaries(std::move(temporaries));
}

Task<std::expected<ExportFolderResult, std::string>> export_below_folder(
    ExportPlan plan, engine::ExportProgress progress,
    std::shared_ptr<state::OperationControl> control, ExportLimits limits) {
    const std::uint64_t total = plan.names.size();
    const engine::FolderExport shared{.destination = plan.dest,
                                      .control = std::move(control),
                                      .finished = std::make_shared<std::atomic<std::uint64_t>>(0),
                                      .progress = progress,
                                      .total = total,
                                      .whole_file_limit = limits.whole_file_limit};
    // The tag comes from the same object that the writing is given, so noting and writing work
    // from one tag. A failure to note ends the export before any file is written.
    const auto noted = note_temporaries(plan, shared.temporary_tag);
    if (!noted) co_return std::unexpected(noted.error().message());
    std::vector<std::optional<engine::ExportOutcome>> outcomes(total);
    co_await engine::write_files_to_folder(export_items(plan), shared,
                                           [&outcomes](engine::ItemOutcome done) {
                                               // Stored by item index, so the order in which files
                                               // finish does not affect the result.
                                               outcomes[done.item] = std::move(done.outcome);
                                               return true;
                                           });
    ExportFolderResult result;
    for (std::size_t i = 0; i < total; ++i) {
        // An item that never reported an outcome is left out of every count and list.
        if (outcomes[i]) tally(result, plan.names[i], *outcomes[i]);
    }
    co_return result;
}

}  // namespace

// Moves the outcomes and read plans out of the plan, so it can be called only once per plan; names
// and targets stay. Items keep the order of the entries, which makes an item's index valid for the
// names too.
std::vector<engine::ExportItem> export_items(ExportPlan& plan) {
    std::vector<engine::ExportItem> items;
    items.reserve(plan.entries.size());
    for (ExportEntry& entry : plan.entries) {
        engine::ExportItem item{.path = entry.path, .outcome = engine::ExportQueued{}, .plan = {}};
        if (entry.outcome) item.outcome = std::move(*entry.outcome);
        if (entry.work) item.plan = std::move(entry.work->plan);
        items.push_back(std::move(item));
    }
    return items;
}

// The two lists grow together: "a.txt: text" in one and the bare "a.txt" in the other, so a path
// can be had without parsing the message.
void add_failure(ExportFolderResult& result, const std::string& path, const std::string& text) {
    result.falliti.push_back(path + ": " + text);
    result.failed_paths.push_back(path);
}

ExportPlan collect_export_entries(const state::OpenDisk& disk,
                                  const std::vector<std::string>& roots, const fs::path& dest) {
    ExportPlan plan{.dest = dest, .names = {}, .entries = {}};
    std::set<std::string> seen;
    for (const std::string& root : roots) {
        for (std::string& path : engine::paths_under(disk, root)) {
            // Overlapping roots can yield the same path twice; the set keeps its own copy, so the
            // path can then be moved into the names.
            if (seen.insert(path).second) plan.names.push_back(std::move(path));
        }
    }
    // Sorting has to come before the entries are built, or their indexes would no longer match the
    // names.
    std::ranges::sort(plan.names);
    plan.entries.reserve(plan.names.size());
    for (const std::string& name : plan.names) plan.entries.push_back(entry_for(disk, name, dest));
    return plan;
}

Task<std::expected<ExportFolderResult, std::string>> export_to_folder(
    ExportPlan plan, bool zip, engine::ExportProgress progress,
    std::shared_ptr<state::OperationControl> control, ExportLimits limits) {
    // Reports the total before any work, even for an empty plan, which gives 0 of 0.
    if (progress) progress(0, plan.names.size());
    if (zip)
        co_return co_await export_to_zip(std::move(plan), progress, std::move(control), limits);
    co_return co_await export_below_folder(std::move(plan), progress, std::move(control), limits);
}

// Replaces the last extension or adds one: "foto.zip", "foto" and "foto.old" all become
// "foto.zip.part".
fs::path zip_temporary_path(const fs::path& dest) {
    fs::path temporary = dest;
    temporary.replace_extension("zip.part");
    return temporary;
}

// The ordered type keeps the keys in this sequence. The bare failed_paths list is not written out.
void to_json(nlohmann::ordered_json& json, const ExportFolderResult& result) {
    json = {{"esportati", result.esportati},
            {"byte", result.byte},
            {"incompleti", result.incompleti},
            {"gia_presenti", result.gia_presenti},
            {"falliti", result.falliti},
            {"interrotti", result.interrotti}};
}

// Gives one line with non-ASCII text kept as it is. Paths may hold invalid UTF-8, on which dump
// would throw by default; here the bad bytes become replacement characters.
std::string export_folder_result_json(const ExportFolderResult& result) {
    return nlohmann::ordered_json(result).dump(-1, ' ', false,
                                               nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velmora::transfer
