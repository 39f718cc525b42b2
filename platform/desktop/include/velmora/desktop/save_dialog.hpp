#pragma once
// The native file dialogs' stand-ins: the page that made a call chooses the path.
//
// Each dialog is an event to the page behind the call's Reply, and to that page alone, answered
// by one reply call from that page:
//
//   App::ask_save_path    "__save_dialog" {id, title, name, filter}    "__save_dialog_reply"
//   App::ask_open_path    "__open_dialog" {id, title, filter}           "__open_dialog_reply"
//                          filter: {name, extensions} or null
//   App::ask_folder_path  "__folder_dialog" {id, title, folder}         "__folder_dialog_reply"
//                          folder: the start folder, or null
//   App::ask_passkey      "__passkey_dialog" {id, sito, account, errata}
//                                                                        "__passkey_dialog_reply"
//                          the platform authenticator's confirmation (the site, the account,
//                          whether the password typed before was wrong), drawn by the page;
//                          "__passkey_dialog_close" {id} withdraws it when its time is up
//
// A reply is {id, path}, path being the chosen path as text, or null (or absent) for a cancel;
// paths and names go to and from the page in a text form that carries any bytes (a byte that is
// not valid UTF-8 as U+FFFD and two hexadecimal digits), so the chosen path is the real one;
// the passkey dialog's is {id, password}, the password typed or null for "Annulla".
// The first reply of the dialog's own kind from that same connection for a dialog still open is
// the answer; a reply from any other connection, for an id that is not open, of another kind or
// of another shape is ignored. Every reply call is answered null, taken or not, so a page learns
// nothing of other pages' dialogs.
//
// While a file dialog is open, its page draws the chooser with two calls of its own, answered
// for that dialog's id from that same connection only (dialog_browse.hpp):
//
//   "__dialog_places" {id}              the start folder and the places to go to
//   "__dialog_list" {id, path, hidden}  one folder's names, kinds, sizes and times
//
// A dialog is cancelled when its page's connection ends, when the page was gone already, and
// when the run ends; no dialog is left waiting on a page that can no longer answer. The
// awaiting task holds no thread meanwhile: it is resumed on its own executor.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::desktop {

enum class DialogKind : std::uint8_t { Save, Open, Folder, Passkey };

// One named group of extensions (without the dot), such as "Archivio ZIP" with "zip".
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct SaveDialog {
    std::string title;
    std::string file_name;  // proposed
    std::optional<FileFilter> filter;
};

struct OpenDialog {
    std::string title;
    std::optional<FileFilter> filter;
};

struct FolderDialog {
    std::string title;
    std::optional<std::string> start_folder;
};

// A mounted drive the file dialogs offer as a place: what it is called ("Foto (Z:)") and the
// folder it is seen at.
struct DialogDrive {
    std::string label;
    std::string folder;
};

struct PasskeyDialog {
    std::string site;
    std::string account;
    bool wrong_password = false;
};

enum class PasskeyOutcome : std::uint8_t { Password, Cancelled, TimedOut };

// The password is the caller's to wipe.
struct PasskeyDialogAnswer {
    PasskeyOutcome outcome = PasskeyOutcome::Cancelled;
    std::string password;
};

// The chosen path; none when the dialog was cancelled.
using SaveDialogAnswer = std::optional<std::string>;
using DialogAnswer = SaveDialogAnswer;

}  // namespace velmora::desktop
