#include <velmora/app/command_texts.hpp>
#include <velmora/app/data_folder.hpp>
#include <velmora/app/explorer.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/shell/folder_opener.hpp>
#include <velmora/winfsp/mount_root.hpp>

namespace velmora::app {

void open_explorer(std::string_view mount_point) {
    const std::u16string drive(mount_point.begin(), mount_point.end());
    const auto folder = winfsp::drive_folder(winfsp::mount_root(data_dir()), drive);
    shell::open_folder(folder ? *folder : std::filesystem::path(mount_point));
}

std::expected<void, std::string> open_view_in_explorer(AppState& state, std::string_view kind,
                                                       std::string_view space,
                                                       std::string_view name) {
    const DiskKey key{view_key(kind, space), std::string(name)};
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
    open_explorer(*mount_point);
    return {};
}

}  // namespace velmora::app
