#pragma once
// Reading the query of a request target as a browser sends it
// ("/?code=4%2F0Ab&state=x"): the path before "?", and the value of one parameter,
// percent-decoded with "+" as a blank. A malformed escape keeps its characters as they are.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::storage {

[[nodiscard]] std::string_view target_path(std::string_view target);

// The first value of name; nothing when the parameter is absent.
[[nodiscard]] std::optional<std::string> query_value(std::string_view target,
                                                     std::string_view name);

}  // namespace velmora::storage
