/*
 * Deletes what the storage back ends hold under a prefix, either securely or with progress
 * reports. The plain path lists the objects, empties folder-like back ends in one go, lists again
 * and deletes the rest one by one, then clears the prefixes. A failing back end does not stop the
 * others; the last recorded error is returned.
 */
#include <atomic>
#include <velmora/app/disk_objects_removal.hpp>
#include <velmora/engine/fragment_deletions.hpp>

namespace velmora::app {
namespace {

constexpr std::size_t kDeletionsInFlight = 16;

using Outcome = storage::Result<void>;

// The default outcome is success, so an error here means at least one back end could not be listed
// and pairs may be incomplete.
struct Listing {
    std::vector<engine::FragmentDeletion> pairs;
    Outcome last_error;
};

// A failed listing adds nothing for its back end and becomes the last error.
Task<Listing> list_all(const state::BackendList& backends, const std::string& prefix) {
    Listing listing;
    for (std::size_t i = 0; i < backends.size(); ++i) {
        auto keys = co_await backends[i]->list(prefix);
        if (!keys) {
            listing.last_error = std::unexpected(keys.error());
            continue;
        }
        for (std::string& key : *keys) {
            // The index refers to the same back end list that later performs the deletions, so its
            // order must not change in between.
            listing.pairs.push_back({.backend_index = i, .object_key = std::move(key)});
        }
    }
    co_return listing;
}

// What these leave behind is found by a later listing or the next reclaim.
Task<void> remove_prefixes(const state::BackendList& backends, const std::string& prefix,
                           bool folders_only) {
    for (const auto& backend : backends) {
        if (folders_only && !backend->prefix_is_folder()) continue;
        (void)co_await backend->remove_prefix(prefix);
    }
}

}  // namespace

Task<Outcome> remove_disk_objects_securely(const state::BackendList& backends,
                                           const std::string& prefix) {
    Outcome last_error;
    for (const auto& backend : backends) {
        auto removed = co_await backend->remove_prefix_secure(prefix);
        if (!removed) last_error = std::move(removed);
    }
    co_return last_error;
}

Task<Outcome> remove_disk_objects(const state::BackendList& backends, const std::string& prefix,
                                  const state::ProgressCallback& progress) {
    Listing first = co_await list_all(backends, prefix);
    Outcome last_error = std::move(first.last_error);
    const std::uint64_t total = first.pairs.size();
    progress(0, total);
    // Also reached when listings failed, so the prefixes are still tried and the listing error is
    // returned.
    if (total == 0) {
        co_await remove_prefixes(backends, prefix, false);
        co_return last_error;
    }
    // A folder-like back end empties in one request, leaving the others' objects to delete.
    co_await remove_prefixes(backends, prefix, true);
    Listing remaining = co_await list_all(backends, prefix);
    // A clean second listing does not erase an error from the first.
    if (!remaining.last_error) last_error = std::move(remaining.last_error);
    if (remaining.pairs.empty()) {
        progress(total, total);
        co_return last_error;
    }
    const std::uint64_t left = remaining.pairs.size();
    // With 10 objects at first and 4 left, counting starts at 6. If 12 are left, because more
    // appeared in between, it starts at 0 instead of wrapping below zero.
    std::atomic<std::uint64_t> done = left > total ? 0 : total - left;
    progress(done.load(), total);
    // The counter and last_error are passed by reference; they stay valid because this coroutine
    // waits here for the deletions.
    co_await engine::drive_fragment_deletions(backends, std::move(remaining.pairs),
                                              kDeletionsInFlight, done, total, progress,
                                              [&](Outcome outcome) {
                                                  if (!outcome) last_error = std::move(outcome);
                                              });
    co_await remove_prefixes(backends, prefix, false);
    co_return last_error;
}

}  // namespace velmora::app
