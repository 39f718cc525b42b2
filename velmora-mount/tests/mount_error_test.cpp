/*
 * Checks the texts shown for mount errors: the prefix chosen by the error's kind, and the layout
 * in which a platform status is printed.
 */
#include <gtest/gtest.h>

#include <velmora/mount/mount_error.hpp>

namespace velmora::mount::mount_error_test {
namespace {

TEST(MountError, TextsCarryTheirPrefix) {
    EXPECT_EQ(mount_init_error_text({MountError::Kind::Init, host_unavailable_text()}),
              "inizializzazione WinFsp fallita: WIN32(1285)");
    EXPECT_EQ(mount_init_error_text({MountError::Kind::Mount, "x"}), "mount fallito: x");
}

TEST(MountError, PlatformTextShowsTheStatusAsAnHresult) {
    // The NTSTATUS 0xC0000035 is shown as an HRESULT by setting bit 0x10000000, which gives
    // 0xD0000035.
    const std::string in_use = platform_error_text(winfsp::NtStatus::ObjectNameCollision);
    EXPECT_TRUE(in_use.starts_with("Error { code: HRESULT(0xD0000035), message: \""));
    EXPECT_TRUE(in_use.ends_with("\" }"));
    EXPECT_NE(in_use.find(kDriveInUseCode), std::string::npos);
    EXPECT_TRUE(platform_error_text(winfsp::NtStatus::InvalidDeviceRequest)
                    .starts_with("Error { code: HRESULT(0xD0000010)"));
}

}  // namespace
}  // namespace velmora::mount::mount_error_test
