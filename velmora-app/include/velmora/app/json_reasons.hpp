#pragma once
// The JSON reader's descriptions of a value it could not take, in the words the page's error
// texts carry ("invalid type: integer `5`, expected a string").

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velmora::app {

[[nodiscard]] std::string invalid_type_reason(const nlohmann::json& found,
                                              std::string_view expected);

}  // namespace velmora::app
