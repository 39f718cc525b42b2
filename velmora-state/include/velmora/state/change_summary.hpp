#pragma once
// What changed between two trees of one disk, as a full state's `last_change` and a
// snapshot's summary show it: files added, modified, deleted and renamed. Each group lists at
// most three paths (or rename pairs), the first in byte order of the (new) path, and counts the
// rest in `more`, so a summary stays small while its totals stay exact. A renamed file whose
// content changed too is one rename pair with content_changed set, not a modification.
// Pure; reads only its two tree listings.

#include <velmora/state/snapshot_tree.hpp>
#include <velmora/state/version_summary.hpp>

namespace velmora::state {

inline constexpr std::size_t kSummaryNamesPerGroup = 3;

[[nodiscard]] VersionSummary diff_file_tables(const FilePathMap& old_tree,
                                              const FilePathMap& new_tree);

// No name, no pair and no further count in any group.
[[nodiscard]] bool summary_is_empty(const VersionSummary& summary);

}  // namespace velmora::state
