/*
 * Gathers the object keys under a prefix from several backends, in backend order; a key held by
 * two backends appears twice.
 */
#include <iterator>
#include <utility>
#include <velmora/state/backend_objects.hpp>

namespace velmora::state {

Task<storage::Result<std::vector<std::string>>> list_backend_objects(
    std::span<const std::shared_ptr<storage::StorageBackend>> backends, std::string_view prefix) {
    std::vector<std::string> keys;
    for (const auto& backend : backends) {
        auto listed = co_await backend->list(prefix);
        // One failing backend fails the whole listing, so a partial list is not mistaken for a
        // complete one.
        if (!listed) {
            co_return std::unexpected(std::move(listed.error()));
        }
        keys.insert(keys.end(), std::make_move_iterator(listed->begin()),
                    std::make_move_iterator(listed->end()));
    }
    co_return keys;
}

}  // namespace velmora::state
