#pragma once
// Where this user's files live. The data folder is "Velmora" in the local application data folder:
// "LOCALAPPDATA", else "$XDG_DATA_HOME", else "~/.local/share" (a variable that is empty or not
// valid UTF-8 counts as unset; the home folder comes from "HOME", else the password database).
// It is never the shared temporary folder: its files hold the account record and the settings.
// The environment is read on every call; nothing here creates a folder.

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace velmora::app {

[[nodiscard]] std::filesystem::path data_dir();

// "VELMORA_DIAG_FILE" as it stands when set (even empty), else the data folder's
// "velmora-diag.log".
[[nodiscard]] std::filesystem::path diag_log_path();

// The diagnostic log and its previous part: diag_log_path() and the same path with ".1".
[[nodiscard]] std::array<std::filesystem::path, 2> rotated_diag_log_path();

// "LANG" when set and valid UTF-8 (even empty), else "LANGUAGE" under the same rule, else "it-IT".
[[nodiscard]] std::string ui_locale();

// Creates `folder` and its missing ancestors, each new one readable by this user only (0700)
// and flushed into the folder above it (the flush's failure is the error). Folders that exist
// keep their mode.
[[nodiscard]] std::expected<void, std::error_code> create_private_folders(
    const std::filesystem::path& folder);

}  // namespace velmora::app
