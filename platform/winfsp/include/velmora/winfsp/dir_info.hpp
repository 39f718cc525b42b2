#pragma once
// DirInfo: one entry of a directory listing (FSP_FSCTL_DIR_INFO), and its packed form, the bytes
// ReadDirectory hands back: a little-endian u16 record size (kDirInfoHeaderSize plus two bytes
// per name unit), padding to 8, the file information (72 bytes, fields in FileInfo's order),
// 24 zero bytes, then the name in UTF-16 without a terminator. Each record starts on an 8-byte
// boundary of the buffer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <velmora/winfsp/file_info.hpp>

namespace velmora::winfsp {

inline constexpr std::size_t kDirInfoHeaderSize = 104;
inline constexpr std::size_t kMaxFileNameLength = 255;  // UTF-16 units

struct DirInfo {
    FileInfo file_info;
    std::u16string file_name;

    bool operator==(const DirInfo&) const = default;
};

// The record size field: header plus the name, without the alignment padding.
[[nodiscard]] std::size_t dir_info_size(const DirInfo& entry);

// The bytes the packed record takes in a buffer: the size field rounded up to 8.
[[nodiscard]] std::size_t packed_dir_info_size(const DirInfo& entry);

// Writes the packed record at the start of `out` and returns the bytes it takes, alignment
// padding included (zeroed); 0 when it does not fit. The name must be at most
// kMaxFileNameLength units.
[[nodiscard]] std::size_t pack_dir_info(const DirInfo& entry, std::span<std::uint8_t> out);

// The records packed in `bytes`, in order; absent when a record's size field runs past the
// bytes or is shorter than the header.
[[nodiscard]] std::optional<std::vector<DirInfo>> unpack_dir_infos(
    std::span<const std::uint8_t> bytes);

}  // namespace velmora::winfsp
