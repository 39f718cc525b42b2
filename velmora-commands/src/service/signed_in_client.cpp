/*
 * Returns the session's current client, or null when there is no cloud session.
 */
#include <velmora/commands/service/signed_in_client.hpp>

namespace velmora::commands {

Task<std::shared_ptr<const cp_client::CpClient>> signed_in_client(app::AppState& state) {
    // The lock covers the copy of the shared pointer. After that the caller owns a share and needs
    // no lock.
    const auto guard = co_await state.session.mutex.lock();
    const auto& cloud = state.session.session.cloud;
    co_return cloud ? cloud->client : nullptr;
}

}  // namespace velmora::commands
