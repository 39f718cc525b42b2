#pragma once
// HTTP status codes as the back ends judge and show them.
//
// is_success: 200 to 299; nothing else (a 3xx is not success: redirects are not followed).
// status_text: the code, a blank and its standard reason phrase ("404 Not Found"), or the code
// and "<unknown status code>" for a code without one; this is how failure texts show a status.

#include <cstdint>
#include <string>

namespace velmora::storage {

[[nodiscard]] constexpr bool is_success(std::uint16_t status) {
    return status >= 200 && status <= 299;
}

[[nodiscard]] std::string status_text(std::uint16_t status);

}  // namespace velmora::storage
