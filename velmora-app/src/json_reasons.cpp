/*
 * Builds the reason texts for a wrong type and a wrong value, inserting both the found and
 * expected descriptions verbatim.
 */
#include <velmora/app/json_reasons.hpp>

namespace velmora::app {

std::string invalid_type_reason(std::string_view found, std::string_view expected) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value_reason(std::string_view found, std::string_view expected) {
    return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

}  // namespace velmora::app
