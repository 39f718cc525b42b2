#pragma once
// The user's own folders, where the file dialogs start and which they offer as places: the home
// folder ($HOME, else the password database's entry) and the XDG user folders, read from
// user-dirs.dirs in $XDG_CONFIG_HOME (default ~/.config) as the freedesktop convention writes
// them; a folder the file does not name is the home folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora::desktop {

struct UserFolders {
    std::filesystem::path home;
    std::filesystem::path documents;
    std::filesystem::path downloads;
};

// Read afresh on every call: the user may change the file while the program runs.
[[nodiscard]] UserFolders user_folders();

// The value of `key` ("XDG_DOCUMENTS_DIR") in a user-dirs.dirs text: a double-quoted
// "$HOME/..." or absolute path, the last line of that key winning; none when the key is missing
// or its value of another form.
[[nodiscard]] std::optional<std::filesystem::path> user_dirs_entry(
    std::string_view text, std::string_view key, const std::filesystem::path& home);

}  // namespace velmora::desktop
