#include <system_error>
#include <velmora/commands/local_files/local_folders.hpp>

namespace velmora::commands {

bool is_space_dir(const std::filesystem::path& folder) {
    std::error_code ignored;
    return std::filesystem::exists(folder / "account", ignored) ||
           std::filesystem::exists(folder / "catalog", ignored) ||
           std::filesystem::is_directory(folder / "disks", ignored);
}

void remove_path(const std::filesystem::path& path) {
    std::error_code ignored;
    const auto status = std::filesystem::symlink_status(path, ignored);
    if (std::filesystem::is_directory(status)) {
        std::filesystem::remove_all(path, ignored);
    } else if (std::filesystem::exists(status)) {
        std::filesystem::remove(path, ignored);
    }
}

}  // namespace velmora::commands
