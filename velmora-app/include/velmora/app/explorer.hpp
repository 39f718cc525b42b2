#pragma once
// Opening the file manager on a mounted drive, a read-only view or a file of a drive.
// open_explorer takes a mount point ("Z:", shown as its folder under the mount root), a path on
// a drive ("Z:\a\b.txt", shown as <mount root>/Z/a/b.txt; with a "." or ".." part it opens
// nothing) or any other path as it stands. The path goes to the state's folder opener as one
// argument, never through a shell; it does not wait and reports nothing (shell/folder_opener.hpp).
//
// open_view_in_explorer looks up the view mounted under view_key(kind, space, name) in the
// mounts table (view_key.hpp), copying its mount point under the table's lock and opening it
// after; with no such view it fails with the user error "err.nessuna_vista".

#include <expected>
#include <string>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/app/view_key.hpp>

namespace velmora::app {

void open_explorer(const AppState& state, std::string_view mount_point);

[[nodiscard]] std::expected<void, std::string> open_view_in_explorer(AppState& state, ViewKind kind,
                                                                     std::string_view space,
                                                                     std::string_view name);

}  // namespace velmora::app
