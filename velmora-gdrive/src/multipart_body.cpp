#include "multipart_body.hpp"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <velmora/storage/utf8_lossy.hpp>

namespace velmora::gdrive {

namespace {

constexpr std::size_t kFramingReserve = 256;

void append(std::vector<std::uint8_t>& body, std::string_view text) {
    std::ranges::copy(text, std::back_inserter(body));
}

}  // namespace

storage::Result<std::string> metadata_json(std::string_view key) {
    if (storage::decode_utf8_lossy(key) != key) {
        return std::unexpected(storage::StorageError::invalid_input());
    }
    const nlohmann::ordered_json metadata = {
        {"name", key}, {"parents", nlohmann::ordered_json::array({"appDataFolder"})}};
    return metadata.dump();
}

std::vector<std::uint8_t> multipart_body(std::string_view metadata,
                                         std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> body;
    body.reserve(metadata.size() + data.size() + kFramingReserve);
    append(body, "--");
    append(body, kMultipartBoundary);
    append(body, "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n");
    append(body, metadata);
    append(body, "\r\n--");
    append(body, kMultipartBoundary);
    append(body, "\r\nContent-Type: application/octet-stream\r\n\r\n");
    body.insert(body.end(), data.begin(), data.end());
    append(body, "\r\n--");
    append(body, kMultipartBoundary);
    append(body, "--\r\n");
    return body;
}

std::string multipart_content_type() {
    return "multipart/related; boundary=" + std::string(kMultipartBoundary);
}

}  // namespace velmora::gdrive
