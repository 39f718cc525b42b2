#pragma once
// What GetVolumeInfo reports (FSP_FSCTL_VOLUME_INFO): sizes in bytes and the volume label.

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::winfsp {

inline constexpr std::size_t kMaxVolumeLabelLength = 32;  // UTF-16 units

struct VolumeInfo {
    std::uint64_t total_size = 0;
    std::uint64_t free_size = 0;
    std::u16string volume_label;  // at most kMaxVolumeLabelLength units
};

}  // namespace velmora::winfsp
