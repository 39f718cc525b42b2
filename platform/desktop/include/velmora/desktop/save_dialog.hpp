#pragma once
// The native save-file dialog's stand-in: the page that made a call chooses the path.
//
// App::ask_save_path sends the event "__save_dialog" {id, title, name} to the page behind the
// call's Reply, and to that page alone; the page answers with the call "__save_dialog_reply"
// {id, path}, path being the chosen path as text, or null (or absent) for a cancel. The first
// such reply from that same connection for a dialog still open is the answer; a reply from any
// other connection, for an id that is not open or of another shape is ignored. Every reply call
// is answered null, taken or not, so a page learns nothing of other pages' dialogs.
//
// A dialog is cancelled when its page's connection ends, when the page was gone already, and
// when the run ends; no dialog is left waiting on a page that can no longer answer. The
// awaiting task holds no thread meanwhile: it is resumed on its own executor.

#include <optional>
#include <string>

namespace velmora::desktop {

struct SaveDialog {
    std::string title;
    std::string file_name;  // proposed
};

// The chosen path; none when the dialog was cancelled.
using SaveDialogAnswer = std::optional<std::string>;

}  // namespace velmora::desktop
