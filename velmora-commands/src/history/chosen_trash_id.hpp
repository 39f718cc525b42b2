#pragma once
// The trash entry that trash_restore and trash_delete are asked for. A mounted disk is refused
// first ("err.smonta_prima.cestino", whatever the id text), then the id text is read as
// trash_id.hpp says, "id non valido" when it is no such number. Holds the mounted-disks table
// for the look-up only; any thread.

#include <expected>
#include <string>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/types/fixed_width.hpp>

namespace velmora::commands {

[[nodiscard]] std::expected<u128, std::string> chosen_trash_id(app::AppState& state,
                                                               std::string_view space,
                                                               std::string_view name,
                                                               std::string_view id_text);

}  // namespace velmora::commands
