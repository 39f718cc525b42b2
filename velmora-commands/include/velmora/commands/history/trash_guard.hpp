#pragma once
// trash_requires_unmount: the commands of a disk's file trash, and those that delete or restore
// a snapshot, work on a disk that is not mounted. While the mounts table holds the disk, with
// its drive or closing in the background, they are refused with "err.smonta_prima.cestino",
// "Smonta il disco per gestire il cestino.".
//
// Holds the mounts table for the look-up only; any thread.

#include <expected>
#include <string>
#include <string_view>
#include <velmora/app/app_state.hpp>

namespace velmora::commands {

[[nodiscard]] std::expected<void, std::string> trash_requires_unmount(app::AppState& state,
                                                                      std::string_view space,
                                                                      std::string_view name);

}  // namespace velmora::commands
