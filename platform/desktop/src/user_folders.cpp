/*
 * Finds the home folder from the environment or the password database, then looks up the documents
 * and downloads folders in the text of user-dirs.dirs. The file is read once per call and searched
 * line by line for each key. Whatever is missing or malformed falls back to the home folder, so
 * the caller gets a path for each field.
 */
#include "user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace velmora::desktop {
namespace {

std::filesystem::path home_folder() {
    // A relative or empty HOME is passed over.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

std::filesystem::path config_home(const std::filesystem::path& home) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && *config == '/') return config;
    return home / ".config";
}

std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    // A file that cannot be opened gives an empty text, which later reads as having no entries.
    text << in.rdbuf();
    return text.str();
}

// The text between the double quotes, its backslash escapes undone; none without both quotes.
std::optional<std::string> quoted(std::string_view value) {
    if (value.size() < 2 || value.front() != '"') return std::nullopt;
    std::string out;
    for (std::size_t at = 1; at < value.size(); ++at) {
        const char c = value[at];
        // Only blanks may follow the closing quote: "\"/a\" x" gives none.
        if (c == '"')
            return value.substr(at + 1).find_first_not_of(" \t") == std::string::npos
                       ? std::optional(out)
                       : std::nullopt;
        if (c == '\\' && at + 1 < value.size()) {
            // The escaped character is taken as it is, so an escaped quote does not end the value.
            out += value[++at];
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> entry_path(std::string_view value,
                                                const std::filesystem::path& home) {
    const auto text = quoted(value);
    if (!text) return std::nullopt;
    const std::string_view path = *text;
    // Joining an empty rest would leave a trailing slash, so both spellings of the bare home
    // folder are answered here.
    if (path == "$HOME" || path == "$HOME/") return home;
    // With home /home/u, "$HOME/Docs" drops its first six characters and becomes /home/u/Docs.
    if (path.starts_with("$HOME/")) return (home / path.substr(6)).lexically_normal();
    if (path.starts_with('/')) return std::filesystem::path(path).lexically_normal();
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_dirs_entry(std::string_view text, std::string_view key,
                                                     const std::filesystem::path& home) {
    std::optional<std::filesystem::path> found;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline; end is then the text's size, and the clamp keeps end +
        // 1 from running past it.
        text.remove_prefix(std::min(end + 1, text.size()));
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        // The '=' must follow the key directly, so a longer name that merely begins with the key
        // is not taken. The size check comes first to keep the index in range.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=')
            continue;
        // A later line with an unusable value does not displace an earlier good one.
        if (auto path = entry_path(line.substr(key.size() + 1), home)) found = std::move(path);
    }
    return found;
}

UserFolders user_folders() {
    const std::filesystem::path home = home_folder();
    const std::string text = file_text(config_home(home) / "user-dirs.dirs");
    return {home, user_dirs_entry(text, "XDG_DOCUMENTS_DIR", home).value_or(home),
            user_dirs_entry(text, "XDG_DOWNLOAD_DIR", home).value_or(home)};
}

}  // namespace velmora::desktop
