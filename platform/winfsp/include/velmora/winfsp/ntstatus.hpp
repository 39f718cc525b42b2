#pragma once
// NtStatus: the answer of every file-system callback, as WinFsp carries it (NTSTATUS). Only the
// codes the drive answers with exist here.
//
// errno_from_status is the one place where a status becomes the -errno a FUSE reply carries;
// status_from_errno turns a failed system call of a host (a folder that cannot be made, a
// refused /dev/fuse) into the status the host reports. Both are pure and thread-safe.

#include <cstdint>

namespace velmora::winfsp {

enum class NtStatus : std::uint32_t {
    Success = 0x00000000,
    BufferOverflow = 0x80000005,  // the buffer is too small; the size needed is reported
    InvalidDeviceRequest = 0xC0000010,  // every failure without a code of its own
    AccessDenied = 0xC0000022,
    ObjectNameNotFound = 0xC0000034,
    ObjectNameCollision = 0xC0000035,  // the name exists; also a drive letter already in use
    FileTooLarge = 0xC0000904,  // a size past what the file system can hold
};

// 0 for success, otherwise a negative errno.
[[nodiscard]] int errno_from_status(NtStatus status);

// `error` is a positive errno value.
[[nodiscard]] NtStatus status_from_errno(int error);

}  // namespace velmora::winfsp
