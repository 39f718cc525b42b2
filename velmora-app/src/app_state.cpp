/*
 * Creates the shared application state from a config path and a first session, both moved into it.
 */
#include <velmora/app/app_state.hpp>

namespace velmora::app {

std::shared_ptr<AppState> new_app_state(std::filesystem::path config_path, Session session) {
    auto state = std::make_shared<AppState>();
    state->config_path = std::move(config_path);
    state->session.session = std::move(session);
    return state;
}

}  // namespace velmora::app
