/*
 * Refuses trash work on a disk found in the mounts table, with an error text for the user.
 */
#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/history/trash_guard.hpp>

namespace velmora::commands {

std::expected<void, std::string> trash_requires_unmount(app::AppState& state,
                                                        std::string_view space,
                                                        std::string_view name) {
    const app::DiskKey key = app::disk_key(space, name);
    // True only for the moment of the lookup, so open_unmounted_disk asks again after its wait.
    const bool mounted =
        state.mounts.with([&](const auto& mounts) { return mounts.contains(key); });
    if (!mounted) return {};
    return std::unexpected(
        app::i18n_error("err.smonta_prima.cestino", {}, "Smonta il disco per gestire il cestino."));
}

}  // namespace velmora::commands
