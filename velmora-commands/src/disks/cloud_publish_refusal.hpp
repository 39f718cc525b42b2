#pragma once
// cloud_publish_refusal: why the session cannot publish a cloud disk now, read under the session
// mutex and released before the answer: without a cloud account "err.cloud.connettiti"; while
// the account works from its local cache (offline) the caller's own refusal, since each command
// names its action there; none while the account is online.

#include <optional>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::optional<std::string>> cloud_publish_refusal(app::AppState& state,
                                                                     std::string offline_refusal);

}  // namespace velmora::commands
