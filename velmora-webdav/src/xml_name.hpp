#pragma once
// local_name: an XML element's name without its namespace prefix (the part after the last
// ":"). Server answers are matched by local name only, whatever prefix they chose for "DAV:".

#include <string_view>

namespace velmora::webdav {

[[nodiscard]] inline std::string_view local_name(std::string_view qualified_name) {
    const std::size_t colon = qualified_name.rfind(':');
    return colon == std::string_view::npos ? qualified_name : qualified_name.substr(colon + 1);
}

}  // namespace velmora::webdav
