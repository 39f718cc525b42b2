#pragma once
// The file information records of the callbacks (FSP_FSCTL_FILE_INFO and the open-file
// information of Open and Create), with Windows field semantics: times are file times
// (file_time.hpp), sizes are bytes, the index number is the file's stable identity.

#include <cstdint>
#include <string>

namespace velmora::winfsp {

inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;
// What SetBasicInfo receives for attributes that are not to change.
inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

struct FileInfo {
    std::uint32_t file_attributes = 0;
    std::uint32_t reparse_tag = 0;
    std::uint64_t allocation_size = 0;  // bytes the file occupies, a multiple of the unit
    std::uint64_t file_size = 0;
    std::uint64_t creation_time = 0;
    std::uint64_t last_access_time = 0;
    std::uint64_t last_write_time = 0;
    std::uint64_t change_time = 0;
    std::uint64_t index_number = 0;
    std::uint32_t hard_links = 0;
    std::uint32_t ea_size = 0;

    bool operator==(const FileInfo&) const = default;
};

// Filled by Open and Create. The host offers normalized_name_capacity bytes for the name under
// which Windows is to know the opened object; the file system may set normalized_name (at most
// that many bytes of UTF-16) and leaves it empty otherwise.
struct OpenFileInfo {
    FileInfo file_info;
    std::uint16_t normalized_name_capacity = 0;
    std::u16string normalized_name;
};

}  // namespace velmora::winfsp
