/*
 * Builds one self-relative Windows security descriptor that makes the process's user the owner,
 * its group the group, and grants that user full access through a single entry. build lays the
 * parts out through Bytes, which writes little-endian integers, and the public function keeps the
 * result for the life of the process.
 */
#include <unistd.h>

#include <vector>
#include <velmora/winfsp/security_descriptor.hpp>

namespace velmora::winfsp {
namespace {

constexpr std::uint16_t kSelfRelative = 0x8000;
constexpr std::uint16_t kDaclPresent = 0x0004;
constexpr std::uint8_t kAclRevision = 2;
constexpr std::uint8_t kAccessAllowedAce = 0;
constexpr std::uint8_t kUnixAuthority = 22;  // S-1-22: Unix users (1) and groups (2)
constexpr std::uint32_t kUnixUsers = 1;
constexpr std::uint32_t kUnixGroups = 2;
constexpr std::size_t kHeaderSize = 20;
// Revision, count and authority take 1 + 1 + 6 bytes, and two sub-authorities of 4 bytes each make
// 16.
constexpr std::size_t kSidSize = 16;  // two sub-authorities
constexpr std::size_t kAclHeaderSize = 8;
constexpr std::size_t kAceHeaderSize = 8;

// Appends fields in call order without any padding, so the order of calls is the binary layout.
class Bytes {
  public:
    void u8(std::uint8_t value) { bytes_.push_back(value); }
    void u16(std::uint16_t value) {
        u8(static_cast<std::uint8_t>(value));
        u8(static_cast<std::uint8_t>(value >> 8));
    }
    void u32(std::uint32_t value) {
        u16(static_cast<std::uint16_t>(value));
        u16(static_cast<std::uint16_t>(value >> 16));
    }
    // User 1000 becomes S-1-22-1-1000, whose last four bytes are E8 03 00 00.
    void unix_sid(std::uint32_t kind, std::uint32_t id) {
        u8(1);  // revision
        u8(2);  // sub-authorities
        for (int i = 0; i < 5; ++i) u8(0);
        u8(kUnixAuthority);  // the identifier authority is big-endian
        u32(kind);
        u32(id);
    }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

  private:
    std::vector<std::uint8_t> bytes_;
};

std::vector<std::uint8_t> build(std::uint32_t uid, std::uint32_t gid) {
    // Offsets count from the descriptor's start: owner at 20, group at 36, access list at 52. The
    // list takes 8 + 24 = 32 bytes, 84 in all. The writes below must follow this order, since
    // nothing checks them against the offsets.
    constexpr std::uint32_t owner_at = kHeaderSize;
    constexpr std::uint32_t group_at = owner_at + kSidSize;
    constexpr std::uint32_t dacl_at = group_at + kSidSize;
    constexpr std::uint16_t ace_size = kAceHeaderSize + kSidSize;
    constexpr std::uint16_t acl_size = kAclHeaderSize + ace_size;

    Bytes out;
    out.u8(1);  // revision
    out.u8(0);
    out.u16(kSelfRelative | kDaclPresent);
    out.u32(owner_at);
    out.u32(group_at);
    out.u32(0);  // no SACL
    out.u32(dacl_at);
    out.unix_sid(kUnixUsers, uid);
    out.unix_sid(kUnixGroups, gid);
    out.u8(kAclRevision);
    out.u8(0);
    out.u16(acl_size);
    out.u16(1);  // one entry
    out.u16(0);
    out.u8(kAccessAllowedAce);
    out.u8(0);  // no inheritance flags: every object carries this same descriptor
    out.u16(ace_size);
    out.u32(kFileAllAccess);
    out.unix_sid(kUnixUsers, uid);
    return out.take();
}

}  // namespace

std::span<const std::uint8_t> mounting_user_security_descriptor() {
    // Built once, on the first call, so the span stays valid and a later change of user or group
    // does not show in it.
    static const std::vector<std::uint8_t> descriptor = build(::getuid(), ::getgid());
    return descriptor;
}

}  // namespace velmora::winfsp
