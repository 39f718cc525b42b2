#include "folder_walk.hpp"

#include <algorithm>
#include <string>

namespace velmora::storage {

namespace {

// "\" separates levels in keys too, so a name holding one reads back as two levels.
std::string key_below(std::string_view folder_key, const std::filesystem::path& name) {
    std::string key(folder_key);
    if (!key.empty()) key += '/';
    key += name.string();
    std::replace(key.begin() + static_cast<std::ptrdiff_t>(folder_key.size()), key.end(), '\\',
                 '/');
    return key;
}

void walk_folder(const std::filesystem::path& folder, std::string_view folder_key,
                 const FileVisitor& visit) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::filesystem::directory_entry& entry = *entries;
        std::error_code status_error;
        const std::filesystem::file_status status = entry.symlink_status(status_error);
        if (status_error) continue;
        const std::string key = key_below(folder_key, entry.path().filename());
        if (std::filesystem::is_directory(status)) {
            walk_folder(entry.path(), key, visit);
        } else {
            visit(key, entry);
        }
    }
}

}  // namespace

void walk_files(const std::filesystem::path& top, const FileVisitor& visit) {
    walk_folder(top, "", visit);
}

}  // namespace velmora::storage
