#include "space_usage.hpp"

#include <nlohmann/json.hpp>
#include <optional>

namespace velmora::dropbox {
namespace {

std::optional<std::uint64_t> unsigned_member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(name);
    if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
    return found->get<std::uint64_t>();
}

}  // namespace

storage::QuotaInfo read_space_usage(std::string_view reply_text) {
    const nlohmann::json reply = nlohmann::json::parse(reply_text, nullptr, false);
    if (!reply.is_object()) return {};
    const auto allocation = reply.find("allocation");
    return {.used = unsigned_member(reply, "used"),
            .total = allocation == reply.end() ? std::nullopt
                                               : unsigned_member(*allocation, "allocated"),
            .free = std::nullopt};
}

}  // namespace velmora::dropbox
