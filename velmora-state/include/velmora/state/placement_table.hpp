#pragma once
// PlacementTable: where each chunk of an open disk lies, with the bytes its entries occupy on
// the storages (placement_stored_bytes summed) kept as entries come and go, so that the disk's
// usage is read without a pass over its chunks. Entries are read in place and changed only
// through the table; a fragment's location may be rewritten in place, which changes no size.
//
// No lock of its own: read and changed under the open disk's lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>
#include <velmora/state/disk_state.hpp>
#include <velmora/storage/placement_entry.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

// ceil(ct_len / data) fragments' worth of bytes, times data + parity; a data count of 0 counts
// as 1.
[[nodiscard]] std::uint64_t placement_stored_bytes(const storage::PlacementEntry& entry);

class PlacementTable {
  public:
    using const_iterator = PlacementMap::const_iterator;

    PlacementTable() = default;
    PlacementTable& operator=(PlacementMap entries);

    [[nodiscard]] const PlacementMap& entries() const { return entries_; }
    [[nodiscard]] std::uint64_t stored_bytes() const { return stored_bytes_; }
    [[nodiscard]] const_iterator begin() const { return entries_.begin(); }
    [[nodiscard]] const_iterator end() const { return entries_.end(); }
    [[nodiscard]] const_iterator find(const Hash& id) const { return entries_.find(id); }
    [[nodiscard]] const storage::PlacementEntry& at(const Hash& id) const {
        return entries_.at(id);
    }
    [[nodiscard]] bool contains(const Hash& id) const { return entries_.contains(id); }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] bool empty() const { return entries_.empty(); }

    void insert_or_assign(const Hash& id, storage::PlacementEntry entry);
    // Adds the entry only where the chunk has none; whether it was added.
    bool emplace(const Hash& id, storage::PlacementEntry entry);
    // The chunk's entry, taken out of the table; none when it had none.
    std::optional<storage::PlacementEntry> take(const Hash& id);
    const_iterator erase(const_iterator at);
    void clear();
    // The fragments of the chunk's entry, to rewrite their locations; the chunk must be placed.
    [[nodiscard]] std::vector<storage::FragmentLoc>& fragments_at(const Hash& id);

  private:
    PlacementMap entries_;
    std::uint64_t stored_bytes_ = 0;
};

}  // namespace velmora::state
