#pragma once
// The answer to the kernel's READ requests, sent by the FUSE host itself rather than through
// libfuse's operation table: its reply carries the bytes where the file system holds them
// (read_held), so that they are not copied into a buffer of libfuse's first.

#include <cstdint>
#include <span>

namespace velmora::winfsp::detail {

class FuseHost;

// Answers `request`, as read from the connection's device, when it is a READ: the reply goes
// to `device` before the held bytes are let go. False, with nothing sent, for any other request.
bool answer_if_read(FuseHost& host, int device, std::span<const std::uint8_t> request);

}  // namespace velmora::winfsp::detail
