/*
 * Opens an existing disk of the cloud space by name, turning either failure into text.
 */
#include <velmora/app/disk_in_space.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/engine/disk_opening.hpp>

namespace velmora::app {

Task<std::expected<state::OpenDisk, std::string>> open_disk_in_space(
    AppState& state, std::string name, engine::Realignment realignment) {
    std::expected<std::shared_ptr<const engine::Space>, std::string> space;
    {
        // The lock covers the choice alone. The shared pointer keeps the space alive during the
        // slower opening, so other session users need not wait.
        auto guard = co_await state.session.mutex.lock();
        space = select_space(state.session.session, kCloudSpace);
    }
    if (!space) co_return std::unexpected(space.error());
    auto disk = co_await engine::open_existing_disk(**space, std::move(name), realignment);
    if (!disk) co_return std::unexpected(disk.error().message());
    co_return std::move(*disk);
}

}  // namespace velmora::app
