/*
 * Deletes fragments from their back ends, several at a time, and reports progress and outcomes.
 * Each item is handed out once, its key is checked before the back end sees it, and a refused or
 * failed deletion counts as finished too.
 */
#include <fmt/format.h>

#include <cassert>
#include <velmora/engine/fragment_deletions.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/storage/object_key.hpp>
#include <velmora/storage/storage_diag_sink.hpp>
#include <velmora/types/bounded_stream.hpp>

namespace velmora::engine {

namespace {

Task<storage::Result<void>> delete_object(std::shared_ptr<storage::StorageBackend> backend,
                                          std::string key) {
    // A key of any other form does not reach the back end, so a wrong list cannot delete other
    // objects through here.
    if (!storage::is_fragment_object_key(key)) {
        report_refused_deletion(key);
        co_return std::unexpected(storage::StorageError::invalid_input());
    }
    co_return co_await backend->remove(key);
}

}  // namespace

void report_refused_deletion(std::string_view key) {
    storage::diag_sink_emit(fmt::format(
        "eliminazione rifiutata: {} non è la chiave di un frammento", storage::quote_key(key)));
}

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
            // The assert is gone in builds with NDEBUG, so callers must make sure each index is
            // below backends.size().
            assert(item.backend_index < backends.size());
            return delete_object(backends[item.backend_index], std::move(item.object_key));
        },
        max_in_flight,
        [&](storage::Result<void> outcome) {
            // The counter belongs to the caller, so several calls can share one count and one
            // total.
            const std::uint64_t count = finished.fetch_add(1) + 1;
            if (state::progress_due(count, total)) progress(count, total);
            on_outcome(std::move(outcome));
            // Goes on after a failed deletion; the failure reaches the caller through on_outcome.
            return true;
        });
}

}  // namespace velmora::engine
