/*
 * Tests the cloud account before its online flag, so offline_refusal comes back only when an
 * account exists. One session guard covers both reads, so they describe the same session state.
 */
#include "cloud_publish_refusal.hpp"

#include <velmora/app/user_error.hpp>

namespace velmora::commands {

Task<std::optional<std::string>> cloud_publish_refusal(app::AppState& state,
                                                       std::string offline_refusal) {
    const auto session = co_await state.session.mutex.lock();
    const auto& cloud = state.session.session.cloud;
    if (!cloud)
        co_return app::i18n_error("err.cloud.connettiti", {}, "Connettiti a un account Velmora.");
    if (!cloud->online) co_return std::move(offline_refusal);
    co_return std::nullopt;
}

}  // namespace velmora::commands
