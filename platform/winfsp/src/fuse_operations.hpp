#pragma once
// The libfuse operation table of the FUSE host: each POSIX request turned into the callbacks a
// Windows program's request would cause, READ aside (the host answers it itself,
// fuse_read_answer.hpp). The session's private data is the FuseHost.

#include <fuse.h>

namespace velmora::winfsp::detail {

// The largest read and write one request carries: fewer, larger requests for sequential I/O.
inline constexpr unsigned kLargestRequest = 1U << 20;

[[nodiscard]] const fuse_operations& fuse_operations_table();

}  // namespace velmora::winfsp::detail
