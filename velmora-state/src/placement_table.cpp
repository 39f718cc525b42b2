/*
 * Keeps the map of chunk placements together with a running total of the bytes they take up in
 * storage. Each method here that adds, replaces or removes an entry adjusts stored_bytes_ in the
 * same call, so the total need not be recounted; only assigning a whole map adds it up afresh.
 */
#include <algorithm>
#include <velmora/state/placement_table.hpp>

namespace velmora::state {

// Length of one fragment, rounded up, times the number of fragments. With ct_len 10 and ec {4, 2},
// a fragment is (10 + 3) / 4 = 3 bytes and the total 3 * 6 = 18. A first count of 0 is taken as 1,
// which avoids dividing by zero.
std::uint64_t placement_stored_bytes(const storage::PlacementEntry& entry) {
    const std::uint64_t data = std::max<std::uint64_t>(entry.ec.first, 1);
    const std::uint64_t fragment_bytes = (entry.ct_len + data - 1) / data;
    return fragment_bytes * (data + entry.ec.second);
}

PlacementTable& PlacementTable::operator=(PlacementMap entries) {
    entries_ = std::move(entries);
    stored_bytes_ = 0;
    for (const auto& [id, entry] : entries_) stored_bytes_ += placement_stored_bytes(entry);
    return *this;
}

void PlacementTable::insert_or_assign(const Hash& id, storage::PlacementEntry entry) {
    stored_bytes_ += placement_stored_bytes(entry);
    if (const auto found = entries_.find(id); found != entries_.end()) {
        stored_bytes_ -= placement_stored_bytes(found->second);
        found->second = std::move(entry);
        return;
    }
    entries_.emplace(id, std::move(entry));
}

// Leaves an existing entry and the total untouched and returns false. The size is worked out first
// because the entry is moved into the map.
bool PlacementTable::emplace(const Hash& id, storage::PlacementEntry entry) {
    const std::uint64_t bytes = placement_stored_bytes(entry);
    if (!entries_.try_emplace(id, std::move(entry)).second) return false;
    stored_bytes_ += bytes;
    return true;
}

std::optional<storage::PlacementEntry> PlacementTable::take(const Hash& id) {
    auto node = entries_.extract(id);
    if (node.empty()) return std::nullopt;
    stored_bytes_ -= placement_stored_bytes(node.mapped());
    return std::move(node.mapped());
}

// The entry is read before it is erased, so `at` must not be the end iterator.
PlacementTable::const_iterator PlacementTable::erase(const_iterator at) {
    stored_bytes_ -= placement_stored_bytes(at->second);
    return entries_.erase(at);
}

void PlacementTable::clear() {
    entries_.clear();
    stored_bytes_ = 0;
}

// Throws std::out_of_range for an unknown id. Callers may change the fragments freely: the byte
// total depends only on ct_len and ec.
std::vector<storage::FragmentLoc>& PlacementTable::fragments_at(const Hash& id) {
    return entries_.at(id).fragments;
}

}  // namespace velmora::state
