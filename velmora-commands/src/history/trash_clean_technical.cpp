/*
 * Purges the trash entries that state::trash_technical_entries picks out and reports what they
 * were, or only reports them on a dry run. The command opens the unmounted disk, lists the
 * entries, builds the report from the disk as it stands and only then purges by id. The opened
 * disk stays in the coroutine for the whole run, so the report and the purge work on the same
 * state.
 */
#include <unordered_set>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/history/trash_clean_technical.hpp>
#include <velmora/commands/history/trash_id.hpp>
#include <velmora/commands/history/trash_paths.hpp>
#include <velmora/state/trash.hpp>

#include "released_data.hpp"
#include "unmounted_disk.hpp"

namespace velmora::commands {
namespace {

// A value outside the three cases gets the same text as TechnicalFile.
std::string technical_reason_text(state::TrashCategory category) {
    switch (category) {
        case state::TrashCategory::TechnicalFile:
            return "nome_tecnico";
        case state::TrashCategory::EmptyFile:
            return "vuoto";
        case state::TrashCategory::PathInUse:
            return "percorso_rioccupato";
    }
    return "nome_tecnico";
}

ReclaimReport technical_items(const state::OpenDisk& disk,
                              const std::vector<state::TechnicalTrashEntry>& technical) {
    // The lookup by id below expects every entry to be in this map, so the technical list must
    // come from the same disk.
    const TrashPaths paths = trash_paths_by_id(disk.trash);
    ReclaimReport report;
    for (const state::TechnicalTrashEntry& entry : technical) {
        const std::uint64_t size = state::trash_entry_size(disk, entry.id);
        report.items.push_back({.id = trash_id_text(entry.id),
                                .original_path = paths.at(entry.id),
                                .reason = technical_reason_text(entry.category),
                                .size = size});
        report.bytes += size;
    }
    return report;
}

Task<void> trash_clean_technical_command(CommandContext& context, std::string name,
                                         std::string space, bool dry_run) {
    // The row passes name before space, while the function takes space first. Both are strings, so
    // a swap would still compile.
    reply_outcome(
        context.call.reply,
        co_await trash_clean_technical(*context.state, std::move(space), std::move(name), dry_run));
}

}  // namespace

Task<std::expected<ReclaimReport, std::string>> trash_clean_technical(app::AppState& state,
                                                                      std::string space,
                                                                      std::string name,
                                                                      bool dry_run) {
    auto closed = co_await open_unmounted_disk(state, std::move(space), std::move(name), "cestino");
    if (!closed) co_return std::unexpected(std::move(closed.error()));
    const auto technical = state::trash_technical_entries(closed->disk);
    // Built before the purge, since paths and sizes are read from entries that the purge takes
    // away.
    ReclaimReport report = technical_items(closed->disk, technical);
    if (dry_run) co_return report;
    // Purging by the ids already listed keeps the purge in step with the report, at one set lookup
    // per trash entry.
    std::unordered_set<u128, TrashIdHash> purged;
    for (const state::TechnicalTrashEntry& entry : technical) purged.insert(entry.id);
    auto freed = co_await purge_trash_entries(
        closed->disk, [&](const state::TrashEntry& entry) { return purged.contains(entry.id); });
    if (!freed) co_return std::unexpected(std::move(freed.error()));
    report.freed = *freed;
    co_return report;
}

CommandRow trash_clean_technical_row() {
    return async_command<trash_clean_technical_command>("trash_clean_technical", Arg<Text>{"name"},
                                                        Arg<Space>{"space"}, Arg<Bool>{"dryRun"});
}

}  // namespace velmora::commands
