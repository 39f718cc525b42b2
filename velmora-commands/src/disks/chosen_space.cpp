/*
 * Selects a space by name under the session's lock; the shared pointer it returns stays usable
 * after the lock is released.
 */
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/disks/chosen_space.hpp>

namespace velmora::commands {

Task<std::expected<std::shared_ptr<const engine::Space>, std::string>> chosen_space(
    app::AppState& state, std::string space) {
    const auto session = co_await state.session.mutex.lock();
    co_return app::select_space(state.session.session, space);
}

}  // namespace velmora::commands
