/*
 * Pins the translation between NTSTATUS codes and Linux errno values in both directions, and the
 * numeric value of six of the codes. The two directions are separate tables and not inverses of
 * each other.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <velmora/winfsp/ntstatus.hpp>

namespace velmora::winfsp::ntstatus_test {
namespace {

TEST(NtStatus, EachStatusHasItsErrno) {
    struct Case {
        NtStatus status;
        int expected;
    };
    // Results are negated errno values, with 0 for success. A code the enumeration lacks still
    // gets an answer, the same -EIO as InvalidDeviceRequest.
    const Case cases[] = {
        {NtStatus::Success, 0},
        {NtStatus::BufferOverflow, -ERANGE},
        {NtStatus::ObjectNameNotFound, -ENOENT},
        {NtStatus::ObjectNameCollision, -EEXIST},
        {NtStatus::FileTooLarge, -EFBIG},
        {NtStatus::AccessDenied, -EACCES},
        {NtStatus::InvalidDeviceRequest, -EIO},
        {static_cast<NtStatus>(0xC0000001), -EIO},  // a code outside the set
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errno_from_status(c.status), c.expected) << static_cast<std::uint32_t>(c.status);
    }
}

TEST(NtStatus, SystemFailuresBecomeStatuses) {
    struct Case {
        int error;
        NtStatus expected;
    };
    // Several errors share a status, so a round trip can lose detail: EBUSY becomes
    // ObjectNameCollision, which goes back as -EEXIST, and ENOSPC comes back as -EIO.
    const Case cases[] = {
        {EACCES, NtStatus::AccessDenied},       {EPERM, NtStatus::AccessDenied},
        {ENOENT, NtStatus::ObjectNameNotFound}, {EEXIST, NtStatus::ObjectNameCollision},
        {EBUSY, NtStatus::ObjectNameCollision}, {ENOSPC, NtStatus::InvalidDeviceRequest},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status_from_errno(c.error), c.expected) << c.error;
    }
}

TEST(NtStatus, CodesAreTheWindowsValues) {
    EXPECT_EQ(static_cast<std::uint32_t>(NtStatus::ObjectNameNotFound), 0xC0000034u);
    EXPECT_EQ(static_cast<std::uint32_t>(NtStatus::ObjectNameCollision), 0xC0000035u);
    EXPECT_EQ(static_cast<std::uint32_t>(NtStatus::AccessDenied), 0xC0000022u);
    EXPECT_EQ(static_cast<std::uint32_t>(NtStatus::InvalidDeviceRequest), 0xC0000010u);
    // The top two bits give the severity: 10 here marks a warning, while the 0xC codes around it
    // are errors.
    EXPECT_EQ(static_cast<std::uint32_t>(NtStatus::BufferOverflow), 0x80000005u);
    EXPECT_EQ(static_cast<std::uint32_t>(NtStatus::FileTooLarge), 0xC0000904u);
}

}  // namespace
}  // namespace velmora::winfsp::ntstatus_test
