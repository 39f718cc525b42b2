#pragma once
// What the drive's callbacks share besides their context: the file-information record of a
// lookup entry, the write-access test of an open, the mapping of a failed change to its
// status, and the always-written failure line.

#include <cstdint>
#include <string_view>
#include <velmora/fs/fs_error.hpp>
#include <velmora/fs/path_lookup.hpp>
#include <velmora/winfsp/file_info.hpp>
#include <velmora/winfsp/ntstatus.hpp>

namespace velmora::mount {

// GENERIC_WRITE, GENERIC_ALL, MAXIMUM_ALLOWED, FILE_WRITE_DATA or FILE_APPEND_DATA.
inline constexpr std::uint32_t kWritingAccess = 0x52000006;

[[nodiscard]] inline bool asks_for_writing(std::uint32_t granted_access) {
    return (granted_access & kWritingAccess) != 0;
}

// Attributes 0x10 or 0x80, allocation rounded up to 4096, the four times the entry's, its inode
// as the index number; the other fields are left as they are.
void fill_from_entry(const fs::LookupEntry& entry, winfsp::FileInfo& info);

// ObjectNameCollision for a name that exists (a Create, or a replacing Rename onto a name that
// the entry may not replace), FileTooLarge for a size past the disk's bounds, InvalidDeviceRequest
// for anything else.
[[nodiscard]] winfsp::NtStatus change_failure_status(const fs::FsError& error);

// change_failure_status, and AccessDenied for a system path.
[[nodiscard]] winfsp::NtStatus create_failure_status(const fs::FsError& error);

// "<file tag> : <error text>" under the event, always written.
void trace_fs_error(std::string_view event, std::string_view path, const fs::FsError& error);

}  // namespace velmora::mount
