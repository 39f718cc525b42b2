#pragma once
// chosen_space: the space a command on a space's catalog means, taken under the session mutex
// and released at once: "cloud" the cloud space, any other text the local one. Refusals as
// app::select_space gives them ("Non connesso a un account Velmora.", "Non autenticato.").

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<std::shared_ptr<const engine::Space>, std::string>> chosen_space(
    app::AppState& state, std::string space);

}  // namespace velmora::commands
