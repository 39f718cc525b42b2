/*
 * Works out where the diagnostic log goes: a file named by VELMORA_DIAG_FILE wins, otherwise the
 * caller's default is used, which may be absent.
 */
#include <cstdlib>
#include <string_view>
#include <velmora/state/diag_log_path.hpp>

namespace velmora::state {

namespace {

// A variable set to an empty text counts as unset.
std::optional<std::filesystem::path> non_empty_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

// The first usable variable wins; with only HOME=/home/u the default log is
// /home/u/.local/share/Velmora/velmora-diag.log.
std::optional<std::filesystem::path> local_app_data_dir() {
    if (auto dir = non_empty_variable("LOCALAPPDATA")) return dir;
    if (auto dir = non_empty_variable("XDG_DATA_HOME")) return dir;
    if (auto home = non_empty_variable("HOME")) return *home / ".local" / "share";
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> default_diag_log_path() {
    auto dir = local_app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "Velmora" / "velmora-diag.log";
}

std::optional<std::filesystem::path> diag_log_path(
    std::optional<std::filesystem::path> default_path) {
    if (const char* file = std::getenv("VELMORA_DIAG_FILE")) return std::filesystem::path(file);
    return default_path;
}

}  // namespace velmora::state
