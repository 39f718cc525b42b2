/*
 * Takes the finalised mounts out of the table and has their handles released on the blocking pool,
 * away from the caller's thread and from the lock it may hold on the table.
 */
#include <boost/asio/post.hpp>
#include <velmora/commands/application/finalised_mounts.hpp>
#include <velmora/mount/mount_services.hpp>

namespace velmora::commands {

MountHandles take_finalised_mounts(MountTable& mounts) {
    MountHandles taken;
    for (auto entry = mounts.begin(); entry != mounts.end();) {
        if (entry->second && mount::mount_finalized_get(*entry->second)) {
            // Moved out before the erase, so that erasing the entry does not release the mount
            // here.
            taken.push_back(std::move(entry->second));
            entry = mounts.erase(entry);
        } else {
            ++entry;
        }
    }
    return taken;
}

void release_on_blocking_pool(const boost::asio::any_io_executor& pool, MountHandles handles) {
    if (handles.empty()) return;
    boost::asio::post(pool, [released = std::move(handles)]() mutable { released.clear(); });
}

}  // namespace velmora::commands
