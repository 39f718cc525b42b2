#pragma once
// Version ids as the versions folder spells them: 64 hexadecimal digits of a kept file node,
// in either letter case, since the drive matches names without regard to case.

#include <optional>
#include <string>
#include <string_view>
#include <velmora/state/open_disk.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::fs {

// The id in the form the engine names nodes by (lower-case).
[[nodiscard]] std::string version_node_name(std::string_view id);

// The node the id names when some inode keeps it among its versions.
[[nodiscard]] std::optional<Hash> kept_version_node(const state::OpenDisk& disk,
                                                    std::string_view id);

}  // namespace velmora::fs
