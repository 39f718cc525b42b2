/*
 * Counts the open views of each disk in one process-wide map: creating a lease adds one,
 * destroying it takes one away, and a disk is in the map exactly while its count is above zero.
 */
#include "open_views.hpp"

#include <cstdint>
#include <map>
#include <mutex>

namespace velmora::fs {

namespace {

std::mutex& views_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Views open per disk; guarded by views_mutex().
std::map<DiskId, std::uint64_t>& open_views() {
    static std::map<DiskId, std::uint64_t> views;
    return views;
}

}  // namespace

struct OpenViewLease {
    explicit OpenViewLease(const DiskId& id) : disk(id) {
        const std::lock_guard lock(views_mutex());
        ++open_views()[disk];
    }
    ~OpenViewLease() {
        const std::lock_guard lock(views_mutex());
        // The lookup finds an entry because the constructor counted this lease, and deleted
        // copying keeps a count from being taken away twice.
        const auto entry = open_views().find(disk);
        // Erasing at zero matters, since disk_view_open tests only for presence.
        if (--entry->second == 0) open_views().erase(entry);
    }
    OpenViewLease(const OpenViewLease&) = delete;
    OpenViewLease& operator=(const OpenViewLease&) = delete;

    DiskId disk;
};

std::shared_ptr<const OpenViewLease> lease_open_view(const DiskId& disk) {
    return std::make_shared<const OpenViewLease>(disk);
}

bool disk_view_open(const DiskId& disk) {
    const std::lock_guard lock(views_mutex());
    return open_views().contains(disk);
}

}  // namespace velmora::fs
