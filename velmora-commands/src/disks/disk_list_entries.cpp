/*
 * Builds the disk list shown to callers by joining what was gathered from each space with the live
 * state of the application: mounts, reauthorisation marks, conversion marks, reclaim progress and
 * running operations. Finished closings are first taken out of the mount table, then entries are
 * made for the listed disks, then for those being reclaimed, and finally running operations are
 * filled in. The entries are assembled under the mount table's lock, with the other shared tables
 * locked briefly inside it. Code that takes these locks together must keep that order to avoid a
 * deadlock.
 */
#include <set>
#include <velmora/app/operations.hpp>
#include <velmora/app/storage_failure_text.hpp>
#include <velmora/app/storage_labels.hpp>
#include <velmora/commands/disks/disk_list_entries.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/state/disk_id_text.hpp>

namespace velmora::commands {
namespace {

using ListedMounts = std::map<app::DiskKey, std::shared_ptr<mount::MountHandle>>;
using ReclaimProgress = std::map<app::DiskKey, std::pair<std::uint64_t, std::uint64_t>>;

// Moves each finalized handle out before erasing its row, so erasing does not release the handle
// while the caller holds the lock. Rows with a null handle stay, and erase supplies the next valid
// iterator.
std::vector<std::shared_ptr<mount::MountHandle>> take_finished_closings(ListedMounts& mounts) {
    std::vector<std::shared_ptr<mount::MountHandle>> finished;
    for (auto at = mounts.begin(); at != mounts.end();) {
        if (at->second && mount::mount_finalized_get(*at->second)) {
            finished.push_back(std::move(at->second));
            at = mounts.erase(at);
        } else {
            ++at;
        }
    }
    return finished;
}

std::vector<SizePoint> listed_size_points(const std::vector<state::SizePoint>& points) {
    std::vector<SizePoint> listed;
    listed.reserve(points.size());
    for (const state::SizePoint& point : points) {
        listed.push_back({point.at, point.bytes, point.seq, point.kind, point.title});
    }
    return listed;
}

// A revoked authorisation seen on the mount marks the disk; the mark outlives the mount.
bool listed_needs_reauth(app::AppState& state, const app::DiskKey& key,
                         const mount::MountHandle* handle) {
    // A null handle means the disk is not mounted; only an earlier mark can then report that it
    // needs a new authorisation.
    const bool revoked = handle != nullptr && mount::auth_revoked_locked(*handle);
    return state.needs_reauth->with([&](std::set<app::DiskKey>& marks) {
        if (revoked) marks.insert(key);
        return revoked || marks.contains(key);
    });
}

// An empty result covers both an unmounted disk and a mounted one without a recorded upload
// failure.
std::optional<std::string> listed_upload_failure(const mount::MountHandle* handle) {
    if (handle == nullptr) return std::nullopt;
    const auto failure = mount::upload_failure_cached(*handle);
    if (!failure) return std::nullopt;
    return app::storage_failure_text(*failure);
}

// Returns a copy of the value, so the result stays valid after the map changes or its lock is
// released.
template <class Map, class Key>
auto value_in(const Map& map, const Key& key) -> std::optional<typename Map::mapped_type> {
    const auto found = map.find(key);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

// The caller must hold the mount table's lock: the handle is borrowed from the map as a raw
// pointer and read throughout.
DiskListEntry listed_disk_entry(app::AppState& state, const GatheredSpace& gathered,
                                const engine::DiskUsageSummary& summary, const ListedMounts& mounts,
                                const std::set<app::DiskKey>& conversion_marks) {
    const std::string id = state::disk_id_text(summary.disk_id);
    const app::DiskKey key{gathered.space, summary.name};
    const auto found = mounts.find(key);
    const mount::MountHandle* handle = found == mounts.end() ? nullptr : found->second.get();
    // A handle and its host give three states. Without a handle, mounted_on is empty and closing
    // is false; with a handle and a host, mounted_on is set; with a handle but no host, mounted_on
    // is empty and closing is true.
    const bool attached = handle != nullptr && handle->host.has_value();
    // A disk held by the mount layer is counted as it stands, saved or not.
    const engine::DiskUsageSummary usage =
        handle != nullptr ? mount::usage_summary_cached(*handle) : summary;
    DiskListEntry entry{
        .id = id,
        .name = summary.name,
        .description = summary.description,
        .files = usage.files,
        .dirs = usage.folders,
        .logical_bytes = usage.logical_bytes,
        .physical_bytes = usage.stored_bytes,
        .dimensione = gathered.sizes ? value_in(*gathered.sizes, summary.disk_id) : std::nullopt,
        .mounted_on = attached ? std::optional(handle->mount_point) : std::nullopt,
        .closing = handle != nullptr && !attached,
        .needs_reauth = listed_needs_reauth(state, key, handle),
        .formato_da_convertire = summary.needs_conversion || conversion_marks.contains(key),
        .byo_provider = value_in(gathered.listing.storage_labels, id),
        .space = gathered.space,
        .size_history = listed_size_points(summary.size_history),
        .damaged = summary.damaged,
        .spostamento = value_in(gathered.listing.moves, id),
        .operazione = std::nullopt,
        .errore_upload = listed_upload_failure(handle),
    };
    entry.is_byo = entry.byo_provider.has_value();
    return entry;
}

// Progress is looked up by space and disk id text, while mounts are looked up by space and name.
// With no progress recorded yet, done and total are both 0, so a reader must not divide by total
// unchecked.
DiskListEntry reclaiming_disk_entry(const std::string& space, const state::DiskEntry& reclaimed,
                                    const ReclaimProgress& progress) {
    const std::string id = state::disk_id_text(reclaimed.id);
    const auto [done, total] = value_in(progress, app::DiskKey{space, id})
                                   .value_or(std::pair<std::uint64_t, std::uint64_t>{});
    DiskListEntry entry;
    entry.id = id;
    entry.name = reclaimed.name;
    entry.description = reclaimed.description;
    entry.byo_provider = app::describe_storages(reclaimed.backends);
    entry.space = space;
    entry.reclaiming = true;
    entry.reclaiming_done = done;
    entry.reclaiming_total = total;
    entry.is_byo = entry.byo_provider.has_value();
    return entry;
}

// Matches on space and name, and leaves the entry's operation fields untouched when no operation
// is found.
void fill_running_operation(app::AppState& state, DiskListEntry& entry) {
    const auto operation = app::newest_operation(state, entry.space, entry.name);
    if (!operation) return;
    entry.operazione = operation->tipo;
    entry.operazione_fatti = operation->fatti;
    entry.operazione_totale = operation->totale;
}

}  // namespace

std::vector<DiskListEntry> disk_list_entries(app::AppState& state,
                                             std::span<const GatheredSpace> spaces) {
    std::vector<DiskListEntry> entries;
    std::vector<std::shared_ptr<mount::MountHandle>> finished;
    state.mounts.with([&](ListedMounts& mounts) {
        // Done before any entry is built, so a disk whose closing has just finished is listed as
        // unmounted rather than still closing.
        finished = take_finished_closings(mounts);
        // The marks are copied out, so their lock is not held while the entries are built.
        const auto conversion_marks = state.legacy_format_disks->with(
            [](const std::set<app::DiskKey>& marks) { return marks; });
        for (const GatheredSpace& gathered : spaces) {
            for (const engine::DiskUsageSummary& summary : gathered.listing.summaries) {
                entries.push_back(
                    listed_disk_entry(state, gathered, summary, mounts, conversion_marks));
            }
        }
        state.reclaim_progress->with([&](const ReclaimProgress& progress) {
            // Reclaiming entries follow the listed disks of every space. With disks A and B and
            // reclaiming C in the first space, and disk D in the second, the order is A, B, D, C.
            for (const GatheredSpace& gathered : spaces) {
                for (const state::DiskEntry& reclaimed : gathered.reclaiming) {
                    entries.push_back(reclaiming_disk_entry(gathered.space, reclaimed, progress));
                }
            }
            for (DiskListEntry& entry : entries) fill_running_operation(state, entry);
        });
    });
    finished.clear();  // their workers are joined outside the table's lock
    return entries;
}

}  // namespace velmora::commands
