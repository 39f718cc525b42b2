/*
 * Tells whether a folder looks like a space, judging by the entries inside it.
 */
#include <system_error>
#include <velmora/app/space_move_mark.hpp>
#include <velmora/commands/local_files/local_folders.hpp>

namespace velmora::commands {

bool is_space_dir(const std::filesystem::path& folder) {
    std::error_code ignored;
    // Asked first, so a folder with a recorded move origin is refused even when the entries below
    // exist.
    if (app::space_move_origin(folder)) return false;
    // Any one entry is enough. With the error code overloads, a failed lookup counts as absent
    // instead of throwing.
    return std::filesystem::exists(folder / "account", ignored) ||
           std::filesystem::exists(folder / "catalog", ignored) ||
           std::filesystem::is_directory(folder / "disks", ignored);
}

}  // namespace velmora::commands
