#include "drive_quota.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <velmora/storage/decimal_count.hpp>

namespace velmora::onedrive {

namespace {

std::optional<std::uint64_t> byte_count(const nlohmann::json& quota, const char* name) {
    const auto member = quota.find(name);
    if (member == quota.end()) return std::nullopt;
    if (member->is_number_unsigned()) return member->get<std::uint64_t>();
    if (member->is_number_integer()) {
        const auto value = member->get<std::int64_t>();
        if (value >= 0) return static_cast<std::uint64_t>(value);
        return std::nullopt;
    }
    if (member->is_string())
        return storage::parse_decimal_count(member->get_ref<const std::string&>());
    return std::nullopt;
}

}  // namespace

storage::QuotaInfo parse_drive_quota(std::string_view text) {
    const nlohmann::json drive = nlohmann::json::parse(text, nullptr, false);
    if (!drive.is_object()) return {};
    const auto quota = drive.find("quota");
    if (quota == drive.end() || !quota->is_object()) return {};
    return {byte_count(*quota, "used"), byte_count(*quota, "total"),
            byte_count(*quota, "remaining")};
}

}  // namespace velmora::onedrive
