#pragma once
// The mounted-disks table's keys of read-only views. A view is keyed by its kind, the canonical
// space (space_choice.hpp) and the disk's name: the table's space text is "{kind}:{space}"
// ("snap-view:local"). A disk's own mount is keyed by the canonical space alone ("local" or
// "cloud"), so no space text a command receives can make a view look like a disk's own mount,
// and two spellings of the local space reach the same view.

#include <string_view>
#include <velmora/app/app_state.hpp>

namespace velmora::app {

enum class ViewKind {
    snapshot,       // "snap-view": a snapshot of the disk
    cloud_version,  // "cloud-view": a version of a cloud disk's state record
};

[[nodiscard]] std::string_view view_kind_word(ViewKind kind);

[[nodiscard]] DiskKey view_key(ViewKind kind, std::string_view space, std::string_view name);

// Whether a key of the mounted-disks table is a view's rather than a disk's own mount.
[[nodiscard]] bool is_view_key(const DiskKey& key);

}  // namespace velmora::app
