/*
 * Turns lookup entries and file system errors into what WinFsp expects: a file-information record,
 * a status code, or a line in the trace. The two status mappings are layered: the one for creation
 * handles a single extra kind and passes the rest to the general one.
 */
#include "drive_shared.hpp"

#include <fmt/format.h>

#include <velmora/mount/mount_trace.hpp>

namespace velmora::mount {
namespace {

constexpr std::uint64_t kAllocationUnit = 4096;

}  // namespace

void fill_from_entry(const fs::LookupEntry& entry, winfsp::FileInfo& info) {
    info.file_attributes =
        entry.is_dir ? winfsp::kFileAttributeDirectory : winfsp::kFileAttributeNormal;
    // Rounds up to whole units: a size of 1 gives 4096, 4096 stays 4096, 4097 gives 8192, and 0
    // stays 0.
    info.allocation_size = (entry.size + kAllocationUnit - 1) / kAllocationUnit * kAllocationUnit;
    info.file_size = entry.size;
    info.creation_time = entry.time;
    info.last_access_time = entry.time;
    info.last_write_time = entry.time;
    info.change_time = entry.time;
    info.index_number = entry.inode;
}

winfsp::NtStatus change_failure_status(const fs::FsError& error) {
    if (error.kind() == fs::FsError::Kind::TooLarge) {
        return winfsp::NtStatus::FileTooLarge;
    }
    const state::CoreError* core_error = error.core_error();
    // Stays null when there is no core error or when it carries another payload; both cases then
    // end as InvalidDeviceRequest.
    const state::FatError* fat = core_error ? core_error->payload_if<state::FatError>() : nullptr;
    if (fat != nullptr && *fat == state::FatError::AlreadyExists) {
        return winfsp::NtStatus::ObjectNameCollision;
    }
    return winfsp::NtStatus::InvalidDeviceRequest;
}

winfsp::NtStatus create_failure_status(const fs::FsError& error) {
    if (error.kind() == fs::FsError::Kind::SystemPathRefused) {
        return winfsp::NtStatus::AccessDenied;
    }
    return change_failure_status(error);
}

void trace_fs_error(std::string_view event, std::string_view path, const fs::FsError& error) {
    trace_line_always(event, fmt::format("{} : {}", file_tag(path), fs::fs_error_text(error)));
}

}  // namespace velmora::mount
