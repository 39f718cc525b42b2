/*
 * Hands out one shared mutex per disk, so callers naming the same disk get the same lock.
 */
#include <velmora/app/disk_locks.hpp>
#include <velmora/app/space_choice.hpp>

namespace velmora::app {

std::shared_ptr<AsyncMutex> open_named_disk(AppState& state, std::string_view space,
                                            std::string_view name) {
    DiskKey key = disk_key(space, name);
    return state.open_disks.with([&](std::map<DiskKey, std::shared_ptr<AsyncMutex>>& locks) {
        auto& lock = locks[std::move(key)];
        // A new key starts with a null pointer, filled while the map is still locked.
        if (!lock) lock = std::make_shared<AsyncMutex>();
        return lock;
    });
}

}  // namespace velmora::app
