#pragma once
// This test binary's fsync stands in for the system's (recorded_flushes.cpp): it flushes as the
// system would and records the inode of each file or folder it flushed, so a test can see what a
// write made durable. A held flush waits, as on a slow disk, until the test lets it go.
//
// Any thread; every call is serialised on one lock.

#include <sys/types.h>

#include <filesystem>

namespace velmora::storage::recorded_flushes {

// Forgets every flush recorded so far.
void forget();

// Whether a flush since the last forget took the file or folder now at `path`.
[[nodiscard]] bool took(const std::filesystem::path& path);

// Whether a flush since the last forget took the inode.
[[nodiscard]] bool took_inode(ino_t inode);

// The next flush waits before it flushes, until release_held.
void hold_next();

// Waits until the flush hold_next asked for is waiting.
void wait_until_held();

// Lets the held flush, and any later one, go on.
void release_held();

}  // namespace velmora::storage::recorded_flushes
