#include <algorithm>
#include <functional>
#include <iterator>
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

// The disk loaded, its figures kept by the space for the next list. Owns what it reads: the
// disks are loaded as tasks running side by side.
Task<engine::DiskUsageSummary> loaded_summary(std::shared_ptr<const engine::Space> owned,
                                              state::DiskEntry entry) {
    const engine::Space& space = *owned;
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

// Owns what it reads, as loaded_summary. A disk on the move is loaded whatever the space keeps:
// what it still has to copy is counted on its placement.
Task<std::optional<state::DiskFigures>> kept_figures_of(std::shared_ptr<const engine::Space> owned,
                                                        state::DiskEntry entry) {
    if (entry.spostamento) co_return std::nullopt;
    co_return co_await engine::checked_kept_figures(*owned, entry);
}

// The tasks `start(0)` to `start(count - 1)`, at most `limit` of them at once; their results
// in that order.
template <class T>
Task<std::vector<T>> each_in_order(std::size_t count, std::size_t limit,
                                   std::function<Task<T>(std::size_t)> start) {
    std::vector<T> results;
    std::size_t next = 0;
    TaskSource<T> source = [&]() -> std::optional<Task<T>> {
        if (next == count) return std::nullopt;
        return start(next++);
    };
    ResultSink<T> sink = [&](T result) {
        results.push_back(std::move(result));
        return true;
    };
    co_await stream_in_order<T>(std::move(source), limit, std::move(sink));
    co_return results;
}

// One summary per disk, in their order: the kept figures where they still hold, else a load.
Task<std::vector<engine::DiskUsageSummary>> summaries_of(
    const std::shared_ptr<const engine::Space>& owned, const std::vector<state::DiskEntry>& live) {
    const auto kept = co_await each_in_order<std::optional<state::DiskFigures>>(
        live.size(), kDisksCheckedAtOnce,
        [&](std::size_t i) { return kept_figures_of(owned, live[i]); });
    std::vector<std::size_t> to_load;
    for (std::size_t i = 0; i < live.size(); ++i) {
        if (!kept[i]) to_load.push_back(i);
    }
    auto loaded = co_await each_in_order<engine::DiskUsageSummary>(
        to_load.size(), kDisksLoadedAtOnce,
        [&](std::size_t i) { return loaded_summary(owned, live[to_load[i]]); });
    std::vector<engine::DiskUsageSummary> summaries;
    auto next_loaded = loaded.begin();
    for (std::size_t i = 0; i < live.size(); ++i) {
        engine::DiskUsageSummary summary =
            kept[i] ? engine::usage_summary_of(*kept[i], live[i].id) : std::move(*next_loaded++);
        summary.name = live[i].name;
        summary.description = live[i].description;
        summaries.push_back(std::move(summary));
    }
    co_return summaries;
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
    const auto catalog = co_await state::load_disk_catalog(owned->records());
    if (!catalog) co_return std::unexpected(catalog.error().message());
    std::vector<state::DiskEntry> live;
    std::ranges::copy_if(*catalog, std::back_inserter(live), listed_live);
    SpaceListing listing;
    listing.summaries = co_await summaries_of(owned, live);
    listing.storage_labels = app::storage_label_for_list(live);
    for (const state::DiskEntry& entry : live) {
        if (!entry.spostamento) continue;
        listing.moves.insert_or_assign(
            state::disk_id_text(entry.id),
            move_info(*entry.spostamento, summary_chunks_to_copy(listing.summaries, entry.id)));
    }
    co_return listing;
}

}  // namespace velmora::commands
