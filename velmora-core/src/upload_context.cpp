#include <velmora/core/disk_id_text.hpp>
#include <velmora/core/upload_context.hpp>

namespace velmora::core {

void set_backend_list(OpenDisk& disk, std::optional<storage::UploadTarget> override_target) {
    disk.backend_override = std::move(override_target);
}

UploadContext clone_upload_context(const OpenDisk& disk) {
    storage::UploadTarget target = disk.backend_override.value_or(storage::UploadTarget{
        .backends = disk.backends, .data = disk.data_count, .parity = disk.parity_count});
    return UploadContext{std::move(target), disk_id_text(disk.disk_id)};
}

}  // namespace velmora::core
