#pragma once
// The one security descriptor of every object on the drive: a self-relative Windows security
// descriptor (revision 1) whose owner and group are the mounting user's and group's Unix SIDs
// (S-1-22-1-<uid>, S-1-22-2-<gid>) and whose DACL holds one entry granting that user full access
// (FILE_ALL_ACCESS). Nobody else is granted anything, Everyone included. The FUSE host gives the
// same answer in Linux terms: no allow_other, and mode bits for the owner alone.
//
// Built once per process from the real user and group ids; safe to call from any thread.

#include <cstdint>
#include <span>

namespace velmora::winfsp {

// SetSecurity's security-information bits: which parts of a descriptor a request changes.
inline constexpr std::uint32_t kOwnerSecurityInformation = 0x1;
inline constexpr std::uint32_t kGroupSecurityInformation = 0x2;
inline constexpr std::uint32_t kDaclSecurityInformation = 0x4;

inline constexpr std::uint32_t kFileAllAccess = 0x1F01FF;

[[nodiscard]] std::span<const std::uint8_t> mounting_user_security_descriptor();

}  // namespace velmora::winfsp
