/*
 * Opens folders for the user, translating drive-style paths such as X:\docs into the real folder
 * that stands for the drive. Other paths go unchanged to the opener in the application state.
 */
#include <algorithm>
#include <optional>
#include <velmora/app/data_folder.hpp>
#include <velmora/app/explorer.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/winfsp/mount_root.hpp>

namespace velmora::app {

namespace {

// "X:" or "X:\..." for a letter X of either case.
bool names_a_drive(std::string_view path) {
    // Setting bit 0x20 turns 'X' (0x58) into 'x' (0x78), so one range test covers both cases; an
    // empty path gives 0 and fails it.
    const char letter = static_cast<char>(path.empty() ? 0 : path[0] | 0x20);
    return path.size() >= 2 && letter >= 'a' && letter <= 'z' && path[1] == ':' &&
           (path.size() == 2 || path[2] == '\\');
}

// The drive's folder, then each part after it: none for a part that would climb out of it.
std::optional<std::filesystem::path> folder_of_drive_path(std::string_view path) {
    // Needs a path that names_a_drive accepted, since the first two characters are taken
    // unchecked.
    const std::u16string drive{static_cast<char16_t>(path[0]), u':'};
    auto folder = winfsp::drive_folder(winfsp::mount_root(data_dir()), drive);
    if (!folder) return std::nullopt;
    std::string_view rest = path.substr(2);
    while (!rest.empty()) {
        // Both separators count. For "X:\a\b" the parts are an empty one, which is skipped, then
        // "a" and "b". Since a part holds no slash, appending it cannot replace the folder with an
        // absolute path.
        const std::size_t end = std::min(rest.find_first_of("\\/"), rest.size());
        const std::string_view part = rest.substr(0, end);
        if (part == "." || part == "..") return std::nullopt;
        if (!part.empty()) *folder /= part;
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return folder;
}

}  // namespace

void open_explorer(const AppState& state, std::string_view mount_point) {
    if (!names_a_drive(mount_point)) return state.open_folder(mount_point);
    // A drive path that cannot be resolved opens nothing, rather than being tried as an ordinary
    // path.
    if (const auto folder = folder_of_drive_path(mount_point)) state.open_folder(*folder);
}

std::expected<void, std::string> open_view_in_explorer(AppState& state, ViewKind kind,
                                                       std::string_view space,
                                                       std::string_view name) {
    const DiskKey key = view_key(kind, space, name);
    // The mount point is copied out under the lock, so the folder is opened after the map is free
    // again.
    auto mount_point =
        state.mounts.with([&](std::map<DiskKey, std::shared_ptr<mount::MountHandle>>& mounts)
                              -> std::optional<std::string> {
            const auto found = mounts.find(key);
            if (found == mounts.end()) return std::nullopt;
            return found->second->mount_point;
        });
    if (!mount_point)
        return std::unexpected(
            i18n_error("err.nessuna_vista", {}, "Nessuna visualizzazione aperta."));
    open_explorer(state, *mount_point);
    return {};
}

}  // namespace velmora::app
