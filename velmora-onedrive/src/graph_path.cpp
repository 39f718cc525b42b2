#include "graph_path.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <velmora/storage/object_key.hpp>
#include <velmora/storage/percent_encoding.hpp>

namespace velmora::onedrive {

using storage::StorageError;

std::string_view trim_slashes(std::string_view text) {
    while (text.starts_with('/')) text.remove_prefix(1);
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

bool has_dot_segment(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") return true;
        start = end + 1;
    }
    return false;
}

storage::Result<std::string> checked_key(std::string_view key) {
    const std::string_view trimmed = trim_slashes(key);
    if (trimmed.empty()) {
        return std::unexpected(
            StorageError::backend("chiave vuota: indicherebbe l'intera cartella dell'app"));
    }
    if (has_dot_segment(trimmed)) {
        return std::unexpected(
            StorageError::backend(fmt::format("chiave non ammessa: {}", storage::quote_key(key))));
    }
    return std::string(trimmed);
}

std::string item_url(std::string_view base, std::string_view trimmed_path,
                     std::string_view action) {
    if (trimmed_path.empty()) return fmt::format("{}/me/drive/special/approot/{}", base, action);
    return fmt::format("{}/me/drive/special/approot:/{}:/{}", base,
                       storage::percent_encode_path(trimmed_path), action);
}

std::string delete_url(std::string_view base, std::string_view trimmed_path) {
    return fmt::format("{}/me/drive/special/approot:/{}", base,
                       storage::percent_encode_path(trimmed_path));
}

}  // namespace velmora::onedrive
