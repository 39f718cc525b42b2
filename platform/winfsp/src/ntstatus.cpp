/*
 * Translates status codes to errno values and back. The two mappings are not inverses, because
 * several errno values share one status.
 */
#include <cerrno>
#include <velmora/winfsp/ntstatus.hpp>

namespace velmora::winfsp {

// The result is a negated errno value, while status_from_errno expects a positive one, so negate
// it before feeding it back.
int errno_from_status(NtStatus status) {
    switch (status) {
        case NtStatus::Success:
            return 0;
        case NtStatus::BufferOverflow:
            return -ERANGE;
        case NtStatus::InvalidDeviceRequest:
            return -EIO;
        case NtStatus::AccessDenied:
            return -EACCES;
        case NtStatus::ObjectNameNotFound:
            return -ENOENT;
        case NtStatus::ObjectNameCollision:
            return -EEXIST;
        case NtStatus::FileTooLarge:
            return -EFBIG;
    }
    return -EIO;  // a code outside the set is one more failure without a code of its own
}

// A round trip can change the code: EBUSY becomes ObjectNameCollision and comes back as -EEXIST,
// and ERANGE falls to the default and comes back as -EIO.
NtStatus status_from_errno(int error) {
    switch (error) {
        case 0:
            return NtStatus::Success;
        case EACCES:
        case EPERM:
            return NtStatus::AccessDenied;
        case ENOENT:
            return NtStatus::ObjectNameNotFound;
        case EEXIST:
        case EBUSY:
            return NtStatus::ObjectNameCollision;
        default:
            return NtStatus::InvalidDeviceRequest;
    }
}

}  // namespace velmora::winfsp
