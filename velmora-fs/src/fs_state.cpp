/*
 * Builds the file system state around an opened disk, which it takes over; the read-only variant
 * is the ordinary state with its flag set and a view lease added.
 */
#include <velmora/fs/file_time.hpp>
#include <velmora/fs/fs_state.hpp>

#include "open_views.hpp"

namespace velmora::fs {

FsState fs_state_new(state::OpenDisk disk, std::optional<std::uint64_t> nominal_size,
                     WriteBounds bounds) {
    FsState state(std::move(disk));
    state.created_filetime = file_time_now();
    // Without a nominal size the default limit stays, and writes are measured against that.
    if (nominal_size) state.max_file_size = *nominal_size;
    state.write_bounds = bounds;
    return state;
}

FsState fs_state_new_read_only(state::OpenDisk disk) {
    FsState state = fs_state_new(std::move(disk));
    state.read_only = true;
    state.view_lease = lease_open_view(state.disk.disk_id);
    return state;
}

}  // namespace velmora::fs
