/*
 * Turns a disk id into hex text and back; text that parse_lower_hex refuses gives nullopt, not a
 * partly filled id.
 */
#include <velmora/state/disk_id_text.hpp>
#include <velmora/state/hex_text.hpp>

namespace velmora::state {

std::string disk_id_text(const DiskId& id) {
    return to_hex(id.bytes);
}

std::optional<DiskId> parse_disk_id(std::string_view text) {
    DiskId id;
    if (!parse_lower_hex(text, id.bytes)) return std::nullopt;
    return id;
}

}  // namespace velmora::state
