/*
 * Serialises a record to compact one-line text, keeping its key order.
 */
#include <velmora/commands/records/json_text.hpp>

namespace velmora::commands {

std::string record_text(const nlohmann::ordered_json& value) {
    // Invalid UTF-8 becomes the replacement character; the default handler would throw. Valid
    // non-ASCII text stays unescaped.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velmora::commands
