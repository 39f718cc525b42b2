#pragma once
// The libfuse operation table of the FUSE host: each POSIX request turned into the callbacks a
// Windows program's request would cause. The session's private data is the FuseHost.

#include <fuse.h>

namespace velmora::winfsp::detail {

[[nodiscard]] const fuse_operations& fuse_operations_table();

}  // namespace velmora::winfsp::detail
