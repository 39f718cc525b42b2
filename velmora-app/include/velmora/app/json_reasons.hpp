#pragma once
// The JSON reader's descriptions of a value it could not take, in the words the page's error
// texts carry ("invalid type: integer, expected a string"). A value is named by its JSON type
// alone (null, boolean, integer, floating point, string, map, sequence): what was sent in a
// mistyped field may be a password, so it never comes back.

#include <string>
#include <string_view>

namespace velmora::app {

// "invalid type: {found}, expected {expected}".
[[nodiscard]] std::string invalid_type_reason(std::string_view found, std::string_view expected);

// "invalid value: {found}, expected {expected}": the right type, out of range.
[[nodiscard]] std::string invalid_value_reason(std::string_view found, std::string_view expected);

}  // namespace velmora::app
