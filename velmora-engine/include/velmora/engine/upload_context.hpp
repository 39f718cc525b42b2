#pragma once
// Where a disk's uploads go: its own back ends and redundancy, or, while it moves between
// storages, the override set for the move. An upload pass copies the context under the open
// disk's lock and uploads after releasing it.
//
// Both run under the open disk's lock; neither fails.

#include <cstdint>
#include <optional>
#include <string>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/fragment_transfer.hpp>

namespace velmora::engine {

struct UploadContext {
    storage::UploadTarget target;
    std::string disk_id;  // 32 lower-case hexadecimal characters
};

// Replaces the override (none: uploads go to the disk's own back ends again).
void set_backend_list(state::OpenDisk& disk, std::optional<storage::UploadTarget> override_target);

[[nodiscard]] UploadContext clone_upload_context(const state::OpenDisk& disk);

}  // namespace velmora::engine
