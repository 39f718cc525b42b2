#include <velmora/core/disk_commit.hpp>
#include <velmora/core/disk_format_conversion.hpp>
#include <velmora/core/sealed_record_store.hpp>
#include <velmora/crypto/container.hpp>

namespace velmora::core {

Task<std::expected<void, CoreError>> fs_convert_disk_format(OpenDisk& disk) {
    if (disk.format_version >= crypto::kCurrentContainerVersion) {
        co_return std::expected<void, CoreError>{};
    }
    const std::uint16_t previous = disk.format_version;
    disk.format_version = crypto::kCurrentContainerVersion;
    const SealOutcome outcome = seal_full_state_write(disk, fat_file_paths(disk.fat), false);
    const StoreResult result = co_await store_sealed_record(outcome);
    if (result.kind != StoreResult::Kind::Stored) {
        disk.format_version = previous;
        disk.full_state_due = true;
        co_return std::unexpected(CoreError::from_storage(result.error));
    }
    co_return commit_change(disk, outcome, result);
}

}  // namespace velmora::core
