#include "quota_props.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <pugixml.hpp>

#include "xml_name.hpp"

namespace velmora::webdav {

namespace {

std::optional<std::uint64_t> read_number(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct QuotaReading {
    std::optional<std::uint64_t> used;
    std::optional<std::uint64_t> available;
};

// Only the text right after a property's start tag counts, up to its first child element.
void read_property_text(const pugi::xml_node& property, std::optional<std::uint64_t>& value) {
    for (const pugi::xml_node& child : property.children()) {
        if (child.type() == pugi::node_element) return;
        if (child.type() == pugi::node_pcdata) value = read_number(child.value());
    }
}

void walk(const pugi::xml_node& node, QuotaReading& reading) {
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        const std::string_view name = local_name(child.name());
        if (name == "quota-used-bytes") read_property_text(child, reading.used);
        if (name == "quota-available-bytes") read_property_text(child, reading.available);
        walk(child, reading);
    }
}

}  // namespace

storage::QuotaInfo read_quota_props(std::string_view text) {
    pugi::xml_document document;
    static_cast<void>(
        document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8));
    QuotaReading reading;
    walk(document, reading);
    storage::QuotaInfo quota{reading.used, std::nullopt, reading.available};
    if (reading.used && reading.available &&
        *reading.available <= std::numeric_limits<std::uint64_t>::max() - *reading.used) {
        quota.total = *reading.used + *reading.available;
    }
    return quota;
}

}  // namespace velmora::webdav
