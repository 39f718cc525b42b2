#include "version_ids.hpp"

#include <velmora/core/file_versions.hpp>
#include <velmora/core/hex_text.hpp>

#include "ascii_case.hpp"

namespace velmora::fs {

std::string version_node_name(std::string_view id) {
    return ascii_lowered(id);
}

std::optional<Hash> kept_version_node(const core::OpenDisk& disk, std::string_view id) {
    const std::optional<Hash> node = core::parse_hash_hex(version_node_name(id));
    if (!node || !core::node_in_any_versions(disk, *node)) return std::nullopt;
    return node;
}

}  // namespace velmora::fs
