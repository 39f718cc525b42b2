/*
 * Works out from the environment where the application keeps its data and its diagnostic log,
 * which locale the interface uses, and how private folders are made. Each lookup tries its sources
 * in a fixed order and ends in a built-in value, so it returns an answer even with no variables
 * set.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <velmora/app/data_folder.hpp>
#include <velmora/state/utf8_text.hpp>
#include <velmora/storage/file_io.hpp>

namespace velmora::app {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    // A value that is not valid UTF-8 is treated like an unset variable.
    if (value == nullptr || !state::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> non_empty_folder(const char* name) {
    auto value = variable(name);
    // An empty variable counts as unset, so the search goes on to the next source instead of
    // yielding a relative path.
    if (!value || value->empty()) return std::nullopt;
    return std::filesystem::path(*value);
}

std::filesystem::path home_dir() {
    if (auto home = non_empty_folder("HOME")) return *home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

std::filesystem::path local_app_data() {
    if (auto dir = non_empty_folder("LOCALAPPDATA")) return *dir;
    if (auto dir = non_empty_folder("XDG_DATA_HOME")) return *dir;
    // With neither variable set and a home of /home/u, data_dir gives
    // /home/u/.local/share/Velmora.
    return home_dir() / ".local" / "share";
}

}  // namespace

std::filesystem::path data_dir() {
    return local_app_data() / "Velmora";
}

std::filesystem::path diag_log_path() {
    // The variable replaces the whole file path, not just the folder.
    if (const char* file = std::getenv("VELMORA_DIAG_FILE")) return file;
    return data_dir() / "velmora-diag.log";
}

std::array<std::filesystem::path, 2> rotated_diag_log_path() {
    std::filesystem::path log = diag_log_path();
    std::filesystem::path previous = log;
    // += extends the file name to "velmora-diag.log.1", where / would make a path below the log.
    // The current log comes first in the result.
    previous += ".1";
    return {std::move(log), std::move(previous)};
}

std::string ui_locale() {
    if (auto lang = variable("LANG")) return *lang;
    if (auto language = variable("LANGUAGE")) return *language;
    return "it-IT";
}

std::expected<void, std::error_code> create_private_folders(const std::filesystem::path& folder) {
    // The configuration, the account files and a moved space's files go in here: each new
    // folder's name is flushed with the folder above, so a power loss keeps it.
    if (const std::error_code error = storage::create_folders_durably(folder, 0700))
        return std::unexpected(error);
    return {};
}

}  // namespace velmora::app
