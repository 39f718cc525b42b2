#include <velmora/app/json_reasons.hpp>

namespace velmora::app {
namespace {

std::string found_text(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "boolean `" + value.dump() + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case nlohmann::json::value_t::string:
            return "string " + value.dump();
        case nlohmann::json::value_t::array:
            return "sequence";
        default:
            return "map";
    }
}

}  // namespace

std::string invalid_type_reason(const nlohmann::json& found, std::string_view expected) {
    return "invalid type: " + found_text(found) + ", expected " + std::string(expected);
}

}  // namespace velmora::app
