#pragma once
// Deleting a list of stored objects, each from the back end its item names by index in the
// caller's list: the reclaim of a purged disk and the end of a disk move hand over what has to
// go. Every item is attempted; each outcome (success, or the back end's error) reaches the
// caller as its deletion finishes, in completion order, and what a failure means is the
// caller's decision. A key not of a fragment's form (storage::is_fragment_object_key) is never
// deleted: its outcome is InvalidInput, and a diagnostic line names it.
//
// Runs in the caller's task: the deletions are concurrent tasks of its executor, at most
// `max_in_flight` (> 0) at once. The outcome sink and the progress callback are called from
// that task only, never concurrently. The finished count is shared with the caller (several
// streams may add to one count); progress gets (count, total) whenever the count reaches a
// multiple of kChunkProgressStep or the total. Borrowed arguments must outlive the task.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/progress.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

struct FragmentDeletion {
    std::size_t backend_index = 0;  // below the length of the back-end list; asserted
    std::string object_key;
};

using DeletionSink = std::function<void(storage::Result<void> outcome)>;

// The diagnostic line of a deletion refused for its key.
void report_refused_deletion(std::string_view key);

Task<void> drive_fragment_deletions(const state::BackendList& backends,
                                    std::vector<FragmentDeletion> items, std::size_t max_in_flight,
                                    std::atomic<std::uint64_t>& finished, std::uint64_t total,
                                    const state::ProgressCallback& progress,
                                    const DeletionSink& on_outcome);

}  // namespace velmora::engine
