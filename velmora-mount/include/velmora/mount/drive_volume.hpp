#pragma once
// How every drive of a disk presents itself: its volume parameters, fixed when the drive's
// file system is created, and the label and sizes GetVolumeInfo reports. Pure.

#include <chrono>
#include <cstdint>
#include <optional>
#include <velmora/winfsp/volume_info.hpp>
#include <velmora/winfsp/volume_params.hpp>

namespace velmora::mount {

inline constexpr std::uint32_t kVolumeSerialNumber = 0x56454C4D;     // "VELM"
inline constexpr std::uint64_t kSizeWithoutNominal = 0x10000000000;  // 1 TiB
inline constexpr std::uint64_t kFreeWithoutNominal = 0x8000000000;   // 512 GiB

// read_only only for the read-only views of past versions. The volume's creation time is
// `now` in whole seconds as a file time, 0 before 1970.
[[nodiscard]] winfsp::VolumeParams drive_volume_params(bool read_only,
                                                       std::chrono::system_clock::time_point now);

// Label "Velmora"; with a nominal size, that total and what the placements leave of it
// (never below 0); without one, 1 TiB of which 512 GiB free.
[[nodiscard]] winfsp::VolumeInfo drive_volume_info(std::optional<std::uint64_t> nominal_size,
                                                   std::uint64_t used_bytes);

}  // namespace velmora::mount
