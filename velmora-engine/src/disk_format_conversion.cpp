/*
 * Moves a disk to the current container version by sealing and storing its full state again; a
 * disk already there succeeds without a write.
 */
#include <velmora/crypto/container.hpp>
#include <velmora/engine/disk_commit.hpp>
#include <velmora/engine/disk_format_conversion.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/engine/stored_state_follow.hpp>

namespace velmora::engine {

Task<std::expected<void, state::CoreError>> fs_convert_disk_format(state::OpenDisk& disk) {
    if (disk.format_version >= crypto::kCurrentContainerVersion) {
        co_return std::expected<void, state::CoreError>{};
    }
    if (const auto followed = co_await follow_newer_stored_state(disk); !followed)
        co_return std::unexpected(followed.error());
    // Taken after the follow step, so that a failed store restores the version the disk had just
    // before sealing.
    const std::uint16_t previous = disk.format_version;
    disk.format_version = crypto::kCurrentContainerVersion;
    const state::SealOutcome outcome =
        seal_full_state_write(disk, state::fat_file_paths(disk.fat), false);
    const state::StoreResult result = co_await store_sealed_record_durably(disk.backends, outcome);
    if (result.kind != state::StoreResult::Kind::Stored) {
        // Without the old version back in place, a retry would pass the check at the top and
        // report success with nothing converted.
        disk.format_version = previous;
        disk.full_state_due = true;
        co_return std::unexpected(state::CoreError::from_storage(result.error));
    }
    co_return commit_change(disk, outcome, result);
}

}  // namespace velmora::engine
