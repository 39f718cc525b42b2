/*
 * Decodes the binary security descriptor made for the mounting user and checks it field by field:
 * the header, the owner and group, then the single entry of the access list. The header holds
 * offsets from the start of the descriptor, and the later reads follow them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <velmora/winfsp/security_descriptor.hpp>

namespace velmora::winfsp::security_descriptor_test {
namespace {

// Reads the little-endian fields of a self-relative descriptor.
class Fields {
  public:
    explicit Fields(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // Past the end this gives 0xFFFF, which no byte can equal, so a descriptor cut short fails a
    // comparison instead of being read out of bounds.
    std::uint32_t u8(std::size_t at) const { return at < bytes_.size() ? bytes_[at] : 0xFFFF; }
    std::uint32_t u16(std::size_t at) const { return u8(at) | u8(at + 1) << 8; }
    std::uint32_t u32(std::size_t at) const { return u16(at) | u16(at + 2) << 16; }

    // A SID is a revision byte, a count, a six-byte authority and then that many 32-bit numbers
    // from offset 8. The authority alone is big-endian, hence the shifting loop.
    std::string sid(std::size_t at) const {
        std::uint64_t authority = 0;
        for (std::size_t i = 0; i < 6; ++i) authority = authority << 8 | u8(at + 2 + i);
        std::string text = "S-" + std::to_string(u8(at)) + "-" + std::to_string(authority);
        for (std::size_t i = 0; i < u8(at + 1); ++i) {
            text += "-" + std::to_string(u32(at + 8 + 4 * i));
        }
        return text;
    }

  private:
    std::span<const std::uint8_t> bytes_;
};

TEST(SecurityDescriptor, GrantsTheMountingUserAlone) {
    const Fields sd(mounting_user_security_descriptor());
    // Unix ids appear under authority 22, with 1 before a user id and 2 before a group id, as
    // Samba maps them.
    const std::string user = "S-1-22-1-" + std::to_string(::getuid());
    EXPECT_EQ(sd.u8(0), 1u);             // revision
    EXPECT_EQ(sd.u16(2), 0x8004u);       // self-relative, DACL present
    EXPECT_EQ(sd.sid(sd.u32(4)), user);  // owner
    EXPECT_EQ(sd.sid(sd.u32(8)), "S-1-22-2-" + std::to_string(::getgid()));
    EXPECT_EQ(sd.u32(12), 0u);  // no SACL

    const std::size_t dacl = sd.u32(16);
    EXPECT_EQ(sd.u8(dacl), 2u);  // ACL revision
    // The list's own size must reach exactly to the end of the descriptor, so nothing follows it.
    EXPECT_EQ(sd.u16(dacl + 2), mounting_user_security_descriptor().size() - dacl);
    ASSERT_EQ(sd.u16(dacl + 4), 1u);  // one entry...
    // The list's header takes 8 bytes; in the entry, a 4-byte header and the 4-byte access mask
    // come before the SID.
    const std::size_t ace = dacl + 8;
    EXPECT_EQ(sd.u8(ace), 0u);  // ...that allows
    EXPECT_EQ(sd.u32(ace + 4), kFileAllAccess);
    EXPECT_EQ(sd.sid(ace + 8), user);  // the user, and not Everyone (S-1-1-0)
}

}  // namespace
}  // namespace velmora::winfsp::security_descriptor_test
