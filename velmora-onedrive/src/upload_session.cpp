#include "upload_session.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace velmora::onedrive {

storage::Result<std::string> read_upload_url(std::string_view reply_text) {
    nlohmann::json reply;
    try {
        reply = nlohmann::json::parse(reply_text);
    } catch (const nlohmann::json::parse_error& error) {
        return std::unexpected(storage::StorageError::backend(error.what()));
    }
    if (reply.is_object()) {
        const auto url = reply.find("uploadUrl");
        if (url != reply.end() && url->is_string()) return url->get<std::string>();
    }
    return std::unexpected(storage::StorageError::backend("upload session senza uploadUrl"));
}

std::string content_range(std::size_t start, std::size_t end, std::size_t total) {
    return fmt::format("bytes {}-{}/{}", start, end - 1, total);
}

}  // namespace velmora::onedrive
