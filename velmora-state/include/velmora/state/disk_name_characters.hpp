#pragma once
// What a disk name may not hold: it is shown as it stands and typed again to confirm a
// deletion, so no control character (a line feed, a bell, the start of a terminal sequence)
// and nothing that breaks the line or turns the text around. Those are the C0 controls, DEL,
// the C1 controls, the line and paragraph separators (U+2028, U+2029), the direction marks
// (U+200E, U+200F, U+061C) and the bidirectional embeddings, overrides and isolates (U+202A to
// U+202E, U+2066 to U+2069).
// The name is UTF-8.

#include <string_view>

namespace velmora::state {

[[nodiscard]] bool holds_disk_name_control(std::string_view name);

}  // namespace velmora::state
