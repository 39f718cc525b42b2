#pragma once
// Journal deltas of the file table and the table's stored form. A delta is built from the
// table's pending sets, not by comparing states, and only adds nodes and bindings; so after
// the collection of unreferenced data (which removes) the next save must be a whole state.
// Replaying a delta twice gives the same table as replaying it once. None of these fails;
// all run under the open disk's lock.

#include <velmora/state/fat_delta.hpp>
#include <velmora/state/fat_state.hpp>
#include <velmora/state/file_table.hpp>

namespace velmora::state {

// The nodes and bindings recorded since the last take or clear that the table still holds,
// with the current root and inode counter; both pending sets are left empty. A folder node made
// since then that no inode is bound to any more (an older version of a folder changed since) is
// left out of the delta and removed from the table.
[[nodiscard]] FatDelta take_fat_delta(FileTable& table);
// take_fat_delta with the delta's nodes left in the table.
[[nodiscard]] BorrowedFatDelta take_borrowed_fat_delta(FileTable& table);

// Empties both pending sets, after a whole state has been saved.
void clear_fat_pending(FileTable& table);

// Inserts the delta's nodes and bindings (replacing equal keys) and takes its root and inode
// counter. Nothing is checked and nothing is marked pending.
void apply_fat_delta(FileTable& table, const FatDelta& delta);

// A deep copy of the stored fields; the table is unchanged.
[[nodiscard]] FatState fat_to_stored(const FileTable& table);

// The table over stored fields: no pending change, names matched exactly.
[[nodiscard]] FileTable fat_from_stored(FatState stored);

}  // namespace velmora::state
