#include "multistatus.hpp"

#include <pugixml.hpp>
#include <velmora/storage/utf8_lossy.hpp>

#include "dav_key.hpp"
#include "xml_name.hpp"

namespace velmora::webdav {

namespace {

std::string_view trim_xml_space(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string decoded_text(std::string_view text) {
    return storage::decode_utf8_lossy(percent_decode(text));
}

// What one response element says: the last text read inside one of its href elements, and
// whether it holds a collection element.
struct ResponseReading {
    std::optional<std::string> href;
    bool is_collection = false;
};

void read_response_node(const pugi::xml_node& node, bool in_href, ResponseReading& reading) {
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() == pugi::node_pcdata && in_href) {
            reading.href = std::string(trim_xml_space(child.value()));
        } else if (child.type() == pugi::node_element) {
            const std::string_view name = local_name(child.name());
            if (name == "collection") reading.is_collection = true;
            read_response_node(child, in_href || name == "href", reading);
        }
    }
}

// After a refused text, the elements still open where reading stopped lie on the chain of
// last children. A response on that chain counts as read whole only when its end tag occurs
// after its start.
bool read_whole(const pugi::xml_node& response, std::string_view text) {
    for (pugi::xml_node open = response.root().last_child(); open; open = open.last_child()) {
        if (open != response) continue;
        const std::ptrdiff_t start = response.offset_debug();
        if (start < 0) return false;
        const std::string end_tag = std::string("</") + response.name();
        return text.find(end_tag, static_cast<std::size_t>(start)) != std::string_view::npos;
    }
    return true;
}

void collect_responses(const pugi::xml_node& node, std::string_view text, bool parsed_whole,
                       std::string_view base_url, std::string_view base_path,
                       std::vector<DavEntry>& entries) {
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        if (local_name(child.name()) != "response") {
            collect_responses(child, text, parsed_whole, base_url, base_path, entries);
            continue;
        }
        if (!parsed_whole && !read_whole(child, text)) continue;
        ResponseReading reading;
        read_response_node(child, false, reading);
        if (!reading.href) continue;
        std::optional<std::string> key = href_to_key(*reading.href, base_url, base_path);
        if (key) entries.push_back(DavEntry{std::move(*key), reading.is_collection});
    }
}

std::optional<std::string_view> after_base(std::string_view decoded, std::string_view base) {
    if (decoded.starts_with(base)) return decoded.substr(base.size());
    const std::string base_decoded = decoded_text(base);
    if (decoded.starts_with(base_decoded)) return decoded.substr(base_decoded.size());
    return std::nullopt;
}

}  // namespace

Multistatus read_multistatus(std::string_view text, std::string_view base_url,
                             std::string_view base_path) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    Multistatus result;
    result.complete = static_cast<bool>(parsed);
    collect_responses(document, text, result.complete, base_url, base_path, result.entries);
    return result;
}

std::optional<std::string> href_to_key(std::string_view href, std::string_view base_url,
                                       std::string_view base_path) {
    const std::string decoded = decoded_text(href);
    std::optional<std::string_view> rest = after_base(decoded, base_url);
    if (!rest) rest = after_base(decoded, base_path);
    if (!rest) return std::nullopt;
    const std::string_view key = strip_slashes(*rest);
    if (key.empty()) return std::nullopt;
    return std::string(key);
}

}  // namespace velmora::webdav
