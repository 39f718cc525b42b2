#pragma once
// A disk's local folders: its chunk cache under the space's chunk-cache root and its local
// state folder (pending uploads, "state", "unpublished") under the space's pending root, each
// named by the disk id's text. A cached disk gets them when it is opened; an ephemeral disk,
// and any disk of a space with a staging root in place of a chunk-cache root, only gets the
// place of a spare chunk cache, made when an upload of its written content fails (and attached
// at once when an earlier use left chunks staged there). They go once the disk has left the
// catalog.
//
// These are plain blocking file-system calls made on the calling thread. They never fail
// their callers: a folder that cannot be listed, created, opened or removed is passed over and
// the rest goes on.

#include <filesystem>
#include <optional>
#include <span>
#include <velmora/engine/space.hpp>
#include <velmora/state/disk_entry.hpp>
#include <velmora/state/disk_mode.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::engine {

// For a cached disk: copies the space's offline flag into the disk, then gives it the folders
// under the roots the space has (creating them), replacing any it had; without a chunk-cache
// root, its spare chunk cache's place under the staging root. An ephemeral disk gets its spare
// chunk cache's place under the chunk-cache root, else the staging root, when the space has one.
void attach_disk_local_dirs(const Space& space, state::OpenDisk& disk, state::DiskMode mode);

// Removes, under every root, the folders with UTF-8 names that name no disk of `entries`
// (entries in the disk trash and being purged count as disks). `entries` must be a catalog as
// a successful load or update gave it, never a list standing in for one that failed to load.
// A disk whose folders hold changes kept nowhere else (a local "state" or "unpublished", or a
// staging marker in its cache) keeps its folders. Plain files under a root stay.
void remove_orphan_disk_dirs(const Space& space, std::span<const state::DiskEntry> entries);

// Removes the disk's folders under every root, whatever they hold.
void remove_disk_local_dirs(const Space& space, const DiskId& disk_id);

// Where the disk's record of unnamed fragments lies (orphan_sightings.hpp): "orphan_sightings"
// in its folder under the pending root, whatever the disk's mode; none without that root.
[[nodiscard]] std::optional<std::filesystem::path> orphan_sightings_record(const Space& space,
                                                                           const DiskId& disk_id);

}  // namespace velmora::engine
