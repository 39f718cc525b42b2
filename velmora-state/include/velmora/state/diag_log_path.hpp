#pragma once
// Where the diagnostic log lives. The default is "Velmora/velmora-diag.log" in the user's local
// application data folder: "LOCALAPPDATA" when set, else "$XDG_DATA_HOME", else
// "$HOME/.local/share" (an empty variable counts as unset). "VELMORA_DIAG_FILE", when set,
// replaces the whole path for the writers that follow that rule. The environment is read on
// every call.

#include <filesystem>
#include <optional>

namespace velmora::state {

// None when no local application data folder can be named.
[[nodiscard]] std::optional<std::filesystem::path> default_diag_log_path();

// "VELMORA_DIAG_FILE" when set, else the caller's default.
[[nodiscard]] std::optional<std::filesystem::path> diag_log_path(
    std::optional<std::filesystem::path> default_path);

}  // namespace velmora::state
