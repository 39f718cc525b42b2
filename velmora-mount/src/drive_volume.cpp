/*
 * Builds the two descriptions of the volume: the parameters mount_start passes when it creates the
 * WinFsp host, and the label with the total and free sizes. Both are plain functions of their
 * arguments and keep no state.
 */
#include <velmora/mount/drive_volume.hpp>
#include <velmora/winfsp/file_time.hpp>

namespace velmora::mount {
namespace {

// Drops the fraction of a second, then shifts from the Unix epoch to the file-time epoch. A clock
// a second or more before 1970 gives 0, since the cast to unsigned would wrap.
std::uint64_t whole_second_file_time(std::chrono::system_clock::time_point now) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (seconds < 0) return 0;
    return static_cast<std::uint64_t>(seconds) * winfsp::kFileTimeTicksPerSecond +
           winfsp::kFileTimeUnixEpoch;
}

}  // namespace

winfsp::VolumeParams drive_volume_params(bool read_only,
                                         std::chrono::system_clock::time_point now) {
    winfsp::VolumeParams params;
    params.file_system_name = u"velmora";
    params.sector_size = 512;
    params.sectors_per_allocation_unit = 1;
    params.max_component_length = 255;
    params.volume_creation_time = whole_second_file_time(now);
    params.volume_serial_number = kVolumeSerialNumber;
    params.file_info_timeout = 1000;
    params.always_use_double_buffering = true;
    params.case_preserved_names = true;
    params.unicode_on_disk = true;
    params.persistent_acls = false;
    params.pass_query_directory_file_name = true;
    params.post_cleanup_when_modified_only = true;
    params.read_only_volume = read_only;
    return params;
}

winfsp::VolumeInfo drive_volume_info(std::optional<std::uint64_t> nominal_size,
                                     std::uint64_t used_bytes) {
    winfsp::VolumeInfo info;
    info.volume_label = u"Velmora";
    if (nominal_size) {
        info.total_size = *nominal_size;
        // Clamped because the subtraction is unsigned: with 100 nominal, 30 used leaves 70 free
        // and 120 used leaves 0.
        info.free_size = used_bytes > *nominal_size ? 0 : *nominal_size - used_bytes;
    } else {
        info.total_size = kSizeWithoutNominal;
        info.free_size = kFreeWithoutNominal;
    }
    return info;
}

}  // namespace velmora::mount
