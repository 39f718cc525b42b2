#include <cassert>
#include <velmora/engine/fragment_deletions.hpp>
#include <velmora/types/bounded_stream.hpp>

namespace velmora::engine {

namespace {

Task<storage::Result<void>> delete_object(std::shared_ptr<storage::StorageBackend> backend,
                                          std::string key) {
    co_return co_await backend->remove(key);
}

}  // namespace

Task<void> drive_fragment_deletions(const state::BackendList& backends,
                                    std::vector<FragmentDeletion> items, std::size_t max_in_flight,
                                    std::atomic<std::uint64_t>& finished, std::uint64_t total,
                                    const state::ProgressCallback& progress,
                                    const DeletionSink& on_outcome) {
    std::size_t next = 0;
    co_await stream_as_completed<storage::Result<void>>(
        [&]() -> std::optional<Task<storage::Result<void>>> {
            if (next == items.size()) return std::nullopt;
            FragmentDeletion& item = items[next++];
            assert(item.backend_index < backends.size());
            return delete_object(backends[item.backend_index], std::move(item.object_key));
        },
        max_in_flight,
        [&](storage::Result<void> outcome) {
            const std::uint64_t count = finished.fetch_add(1) + 1;
            if (state::progress_due(count, total)) progress(count, total);
            on_outcome(std::move(outcome));
            return true;
        });
}

}  // namespace velmora::engine
