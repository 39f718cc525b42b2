#pragma once
// Read-only views of a past state of a disk (a snapshot or a stored state version) are
// OpenDisks of their own over the disk's storages; their reads fetch chunks that only their
// past file tables name. The live disk learns that such a view is open through this registry,
// so that its deferred finalisation deletes no fragment a view may still read.
//
// A view is registered for as long as its lease lives (the FsState of the view holds it).
// Process-wide and thread-safe: one mutex guards the counts.

#include <memory>
#include <velmora/types/identifiers.hpp>

namespace velmora::fs {

struct OpenViewLease;

// Registers a view of the disk until the lease goes.
[[nodiscard]] std::shared_ptr<const OpenViewLease> lease_open_view(const DiskId& disk);

[[nodiscard]] bool disk_view_open(const DiskId& disk);

}  // namespace velmora::fs
