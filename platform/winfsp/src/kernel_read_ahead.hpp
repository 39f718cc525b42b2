#pragma once
// The kernel's read-ahead on a FUSE connection. libfuse can only lower the 128 KiB the kernel
// starts with, so a cold sequential read reaches the file system in small requests, one round
// trip each; root may raise it through the connection's entry under /sys/class/bdi/.

#include <sys/types.h>

namespace velmora::winfsp::detail {

// What a drive's sequential reads ask the kernel to read ahead of them.
inline constexpr unsigned kDriveReadAheadKib = 4096;

// Sets the read-ahead of the file system mounted as `device`. The kernel takes the connection's
// own value from its INIT reply, lowering whatever stood before, and gives each file the value
// in force when it is opened: call it once INIT is answered, before the files are opened.
// False when it could not be set (not root, or no such entry).
bool set_kernel_read_ahead(dev_t device, unsigned kib);

}  // namespace velmora::winfsp::detail
