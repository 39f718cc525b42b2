/*
 * Turns a version id in either letter case into its node hash, and accepts it only when some inode
 * keeps that node.
 */
#include "version_ids.hpp"

#include <velmora/state/file_versions.hpp>
#include <velmora/state/hex_text.hpp>

#include "ascii_case.hpp"

namespace velmora::fs {

std::string version_node_name(std::string_view id) {
    return ascii_lowered(id);
}

std::optional<Hash> kept_version_node(const state::OpenDisk& disk, std::string_view id) {
    const std::optional<Hash> node = state::parse_hash_hex(version_node_name(id));
    // Well-formed hashes that nothing keeps are refused too.
    if (!node || !state::node_in_any_versions(disk, *node)) return std::nullopt;
    return node;
}

}  // namespace velmora::fs
