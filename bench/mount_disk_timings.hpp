#pragma once
// mount_disk's times, as bench-commands prints them: open_ms and the whole mount ("mount.total"
// of the diagnostic log) for a local disk of 1,000, 10,000 and 100,000 files whose stored state
// is followed by 0, 32 and 63 journal deltas, its back end answering each get at once and 20 ms
// late; and the time of a re-attach, a mount of a disk whose drive was detached. Called over
// the real bridge. Skipped where /dev/fuse cannot be opened. Prints figures; never fails.

namespace velmora::bench {

void mount_disk_timings();

}  // namespace velmora::bench
