#pragma once
// The prune of the account's local disk folders ("disks" in its cache folder): every real
// sub-folder with a UTF-8 name that names no disk of `entries` is removed with its contents,
// unless it holds local changes kept nowhere else (a local "state" or "unpublished", or a
// non-empty "staging"). Links and plain files stay and are never followed. `entries` must come
// from a catalog that loaded. Blocking file calls on the calling thread; every failure is
// passed over.

#include <filesystem>
#include <span>
#include <velmora/state/disk_entry.hpp>

namespace velmora::app {

void prune_cached_disks(const std::filesystem::path& disks_folder,
                        std::span<const state::DiskEntry> entries);

}  // namespace velmora::app
