#pragma once
// The text form of a DiskId: 32 lowercase hexadecimal digits, two per byte in byte order,
// no separators. It is how a disk id appears in object keys ("disks/{id}/...") and in texts.

#include <optional>
#include <string>
#include <string_view>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

[[nodiscard]] std::string disk_id_text(const DiskId& id);

// The id whose text form is exactly `text`; none for any other text (a wrong length, an
// upper-case or non-hexadecimal character), so each id has one text.
[[nodiscard]] std::optional<DiskId> parse_disk_id(std::string_view text);

}  // namespace velmora::state
