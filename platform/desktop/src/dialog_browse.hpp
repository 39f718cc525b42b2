#pragma once
// The file chooser's own calls (save_dialog.hpp), answered only for a save, open or folder
// dialog still open on the calling page, so that folders are listed for the chooser alone:
//
//   "__dialog_places" {id}
//       {start, places: [{kind, path, label?}]}: the folder a dialog starts in when its call
//       names none (Documents, else the home folder), then the home folder ("home"), Documents
//       ("documents") and Downloads ("downloads") when they are folders other than the home
//       folder, and the mounted drives ("drive", with their label)
//   "__dialog_list" {id, path, hidden?}
//       {path, parent, entries: [{name, kind, size, modified}]}: the absolute folder `path`
//       (folder_listing.hpp), kind "folder", "file" or "other", size in bytes (files) and
//       modified in milliseconds since the Unix epoch, each null where it does not apply;
//       parent is null at the root; hidden entries only with hidden true
//
// Paths and names, both ways, are in the page's text form of a path (desktop/page_path_text.hpp).
//
// Errors are codes: "no-dialog" (no such dialog open for this page), "bad-path" (path missing
// or not absolute) and the listing's own ("not-found", "not-a-folder", "denied",
// "unreadable"). Both run on the blocking pool: a slow folder holds up no other call.

#include <velmora/desktop/call.hpp>

namespace velmora::desktop {

struct AppCore;

// True when the call is one of the two (and is answered).
[[nodiscard]] bool handle_dialog_browse(AppCore& core, Call& call);

}  // namespace velmora::desktop
