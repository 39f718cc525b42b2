#pragma once
// VolumeParams: how a drive presents itself (FSP_FSCTL_VOLUME_PARAMS), fixed when its file
// system is created. A field left at zero or false takes the host's default.
//
// What the Linux hosts act on: the sector and allocation sizes, the maximum name length and the
// serial number (statfs and stat), file_info_timeout (the FUSE attribute and entry timeouts),
// post_cleanup_when_modified_only, pass_query_directory_file_name (whether the in-process
// dispatcher calls GetDirInfoByName), read_only_volume (a read-only mount) and
// file_system_name (the FUSE subtype). The other fields are what Windows would be told; they
// change nothing here.

#include <cstdint>
#include <string>

namespace velmora::winfsp {

struct VolumeParams {
    std::uint16_t sector_size = 0;
    std::uint16_t sectors_per_allocation_unit = 0;
    std::uint16_t max_component_length = 0;  // UTF-16 units of one name
    std::uint64_t volume_creation_time = 0;  // file time
    std::uint32_t volume_serial_number = 0;
    std::uint32_t file_info_timeout = 0;  // milliseconds file information may be cached
    bool case_preserved_names = false;
    bool unicode_on_disk = false;
    bool persistent_acls = false;
    bool always_use_double_buffering = false;
    bool pass_query_directory_file_name = false;
    // Cleanup is called only for an open that changed the file or asked for its deletion.
    bool post_cleanup_when_modified_only = false;
    bool read_only_volume = false;
    std::u16string file_system_name;
};

}  // namespace velmora::winfsp
