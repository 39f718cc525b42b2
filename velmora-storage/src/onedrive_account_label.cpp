#include <nlohmann/json.hpp>
#include <velmora/storage/onedrive_account_label.hpp>

namespace velmora::storage {
namespace {

const nlohmann::json& member(const nlohmann::json& object, const char* name) {
    static const nlohmann::json null;
    if (!object.is_object()) return null;
    const auto found = object.find(name);
    return found == object.end() ? null : *found;
}

}  // namespace

std::optional<std::string> onedrive_account_visitor(std::string_view drive_reply) {
    const nlohmann::json reply = nlohmann::json::parse(drive_reply, nullptr, false);
    if (reply.is_discarded()) return std::nullopt;
    const nlohmann::json& user = member(member(reply, "owner"), "user");
    for (const char* name : {"displayName", "email", "userPrincipalName"}) {
        const nlohmann::json& label = member(user, name);
        if (label.is_string()) return label.get<std::string>();
    }
    return std::nullopt;
}

}  // namespace velmora::storage
