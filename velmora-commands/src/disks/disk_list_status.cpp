#include <algorithm>
#include <velmora/app/storage_labels.hpp>
#include <velmora/commands/disks/disk_list_status.hpp>
#include <velmora/engine/disk_handle_queries.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/kept_figures_check.hpp>
#include <velmora/engine/space_backends.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_id_text.hpp>
#include <velmora/types/bounded_stream.hpp>

namespace velmora::commands {
namespace {

bool listed_live(const state::DiskEntry& entry) {
    return !entry.deleted_at && !entry.reclaiming;
}

// Placement entries not wholly on the move's destination: without a fragment, or with one on
// a back end the destination does not hold. A destination that cannot be opened counts none.
std::uint64_t chunks_still_to_copy(const engine::Space& space, const state::OpenDisk& disk,
                                   const state::Spostamento& move) {
    const auto destination =
        engine::resolve_backend_set(space, move.destinazione, move.ec.first, move.ec.second);
    if (!destination) return 0;
    std::vector<std::string> ids;
    for (const auto& backend : destination->backends) ids.push_back(backend->id());
    const auto at_destination = [&](const storage::FragmentLoc& fragment) {
        return std::ranges::find(ids, fragment.backend) != ids.end();
    };
    return static_cast<std::uint64_t>(std::ranges::count_if(disk.placement, [&](const auto& chunk) {
        const auto& fragments = chunk.second.fragments;
        return fragments.empty() || !std::ranges::all_of(fragments, at_destination);
    }));
}

engine::DiskUsageSummary damaged_summary(const state::DiskEntry& entry) {
    engine::DiskUsageSummary summary;
    summary.disk_id = entry.id;
    summary.damaged = true;
    return summary;
}

// The disk loaded, its figures kept by the space for the next list.
Task<engine::DiskUsageSummary> loaded_summary(const engine::Space& space,
                                              const state::DiskEntry& entry) {
    state::KeptDiskFigures& kept = *space.kept_figures();
    const std::uint64_t version = kept.version(entry.id);
    const auto disk =
        co_await engine::load_disk_and_realign(space, entry, engine::Realignment::InMemory);
    if (!disk) co_return damaged_summary(entry);
    kept.keep_loaded(
        entry.id,
        {.figures = state::disk_figures(*disk), .stamp = state::stored_state_stamp(*disk)},
        version);
    engine::DiskUsageSummary summary = engine::disk_usage_summary(*disk);
    if (entry.spostamento) {
        summary.chunks_to_copy = chunks_still_to_copy(space, *disk, *entry.spostamento);
    }
    co_return summary;
}

// Owns what it reads: the disks are summed up as tasks running side by side. A disk on the
// move is loaded whatever the space keeps: what it still has to copy is counted on its
// placement.
Task<engine::DiskUsageSummary> summary_of(std::shared_ptr<const engine::Space> owned,
                                          state::DiskEntry entry) {
    const engine::Space& space = *owned;
    std::optional<state::DiskFigures> figures;
    if (!entry.spostamento) figures = co_await engine::checked_kept_figures(space, entry);
    engine::DiskUsageSummary summary;
    if (figures) {
        summary = engine::usage_summary_of(*figures, entry.id);
    } else {
        summary = co_await loaded_summary(space, entry);
    }
    summary.name = entry.name;
    summary.description = entry.description;
    co_return summary;
}

DiskMoveInfo move_info(const state::Spostamento& move, std::uint64_t to_copy) {
    return DiskMoveInfo{.tipo = move.destinazione.empty() ? "local" : "byo",
                        .provider = app::describe_storages(move.destinazione),
                        .da_copiare = to_copy,
                        .iniziato = move.avviato_il};
}

std::uint64_t summary_chunks_to_copy(const std::vector<engine::DiskUsageSummary>& summaries,
                                     const DiskId& id) {
    const auto found = std::ranges::find(summaries, id, &engine::DiskUsageSummary::disk_id);
    return found == summaries.end() ? 0 : found->chunks_to_copy;
}

}  // namespace

Task<std::expected<SpaceListing, std::string>> disk_list_status(
    std::shared_ptr<const engine::Space> owned) {
    const engine::Space& space = *owned;
    const auto catalog = co_await state::load_disk_catalog(space.records());
    if (!catalog) co_return std::unexpected(catalog.error().message());
    SpaceListing listing;
    auto next = catalog->begin();
    TaskSource<engine::DiskUsageSummary> source =
        [&]() -> std::optional<Task<engine::DiskUsageSummary>> {
        next = std::find_if(next, catalog->end(), listed_live);
        if (next == catalog->end()) return std::nullopt;
        return summary_of(owned, *next++);
    };
    ResultSink<engine::DiskUsageSummary> sink = [&](engine::DiskUsageSummary summary) {
        listing.summaries.push_back(std::move(summary));
        return true;
    };
    co_await stream_in_order<engine::DiskUsageSummary>(std::move(source), kDisksListedAtOnce,
                                                       std::move(sink));
    const auto active = co_await state::load_active_disk_entries(space.records());
    if (!active) co_return std::unexpected(active.error().message());
    listing.storage_labels = app::storage_label_for_list(*active);
    for (const state::DiskEntry& entry : *active) {
        if (!entry.spostamento) continue;
        listing.moves.insert_or_assign(
            state::disk_id_text(entry.id),
            move_info(*entry.spostamento, summary_chunks_to_copy(listing.summaries, entry.id)));
    }
    co_return listing;
}

}  // namespace velmora::commands
