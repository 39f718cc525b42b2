/*
 * Picks where uploads go, an override or else the disk's own back ends and fragment counts, and
 * copies it with the disk's id text into a context.
 */
#include <velmora/engine/upload_context.hpp>
#include <velmora/state/disk_id_text.hpp>

namespace velmora::engine {

// An empty optional brings back the disk's own target.
void set_backend_list(state::OpenDisk& disk, std::optional<storage::UploadTarget> override_target) {
    disk.backend_override = std::move(override_target);
}

UploadContext clone_upload_context(const state::OpenDisk& disk) {
    storage::UploadTarget target = disk.backend_override.value_or(storage::UploadTarget{
        .backends = disk.backends, .data = disk.data_count, .parity = disk.parity_count});
    return UploadContext{std::move(target), state::disk_id_text(disk.disk_id)};
}

}  // namespace velmora::engine
