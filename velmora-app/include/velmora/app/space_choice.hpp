#pragma once
// Which storage space a command means. The page names it by a text: exactly "cloud" is the
// cloud space, any other text the local space. Keys of the per-disk locks and of the operations
// table hold the canonical text ("cloud" or "local"), so two spellings of the local space never
// get two locks or two entries for one disk.
//
// select_space refuses with "Non connesso a un account Velmora." when the cloud space is asked
// for and there is no cloud session, and with "Non autenticato." when the local space is asked
// for and nobody has signed in. It reads the session only; the caller holds its mutex.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/app/session.hpp>
#include <velmora/engine/space.hpp>

namespace velmora::app {

inline constexpr std::string_view kCloudSpace = "cloud";
inline constexpr std::string_view kLocalSpace = "local";

[[nodiscard]] std::string canonical_space(std::string_view space);

// (canonical space, name).
[[nodiscard]] DiskKey disk_key(std::string_view space, std::string_view name);

[[nodiscard]] std::expected<std::shared_ptr<const engine::Space>, std::string> select_space(
    const Session& session, std::string_view space);

}  // namespace velmora::app
