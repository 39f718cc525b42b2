#include "drive_quota.hpp"

#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmora::onedrive {

namespace {

std::optional<std::uint64_t> digits_value(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> byte_count(const nlohmann::json& quota, const char* name) {
    const auto member = quota.find(name);
    if (member == quota.end()) return std::nullopt;
    if (member->is_number_unsigned()) return member->get<std::uint64_t>();
    if (member->is_number_integer()) {
        const auto value = member->get<std::int64_t>();
        if (value >= 0) return static_cast<std::uint64_t>(value);
        return std::nullopt;
    }
    if (member->is_string()) return digits_value(member->get_ref<const std::string&>());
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
