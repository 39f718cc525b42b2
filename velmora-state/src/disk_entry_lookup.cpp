/*
 * Finds a disk entry by exact name among those in a given state, returning a pointer into the
 * caller's span, or null when none matches. The first match wins, and the pointer lasts only as
 * long as the span's storage stays in place.
 */
#include <algorithm>
#include <velmora/state/disk_entry_lookup.hpp>

namespace velmora::state {

namespace {

template <class Qualifies>
DiskEntry* find_named(std::span<DiskEntry> entries, std::string_view name, Qualifies qualifies) {
    const auto found = std::ranges::find_if(
        entries, [&](const DiskEntry& entry) { return entry.name == name && qualifies(entry); });
    return found == entries.end() ? nullptr : &*found;
}

}  // namespace

DiskEntry* find_active_disk_entry(std::span<DiskEntry> entries, std::string_view name) {
    return find_named(entries, name, [](const DiskEntry& entry) {
        return !entry.deleted_at && !entry.reclaiming;
    });
}

DiskEntry* find_trashed_disk_entry(std::span<DiskEntry> entries, std::string_view name) {
    return find_named(entries, name,
                      [](const DiskEntry& entry) { return entry.deleted_at && !entry.reclaiming; });
}

// Accepts active and trashed entries alike, so one name may match either.
DiskEntry* find_unpurged_disk_entry(std::span<DiskEntry> entries, std::string_view name) {
    return find_named(entries, name, [](const DiskEntry& entry) { return !entry.reclaiming; });
}

}  // namespace velmora::state
