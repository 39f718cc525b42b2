#include "s3_object_key.hpp"

#include <algorithm>
#include <velmora/storage/object_key.hpp>

namespace velmora::s3 {
namespace {

bool is_refused_in_key(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == '?' || c == '#';
}

bool has_dot_segment(std::string_view key) {
    std::size_t start = 0;
    while (start <= key.size()) {
        const std::size_t end = std::min(key.find('/', start), key.size());
        const std::string_view segment = key.substr(start, end - start);
        if (segment == "." || segment == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::optional<storage::StorageError> refuse_object_key(std::string_view key) {
    if (key.empty() || std::any_of(key.begin(), key.end(), is_refused_in_key) ||
        has_dot_segment(key)) {
        return storage::StorageError::backend("chiave non valida per S3: " +
                                              storage::quote_key(key));
    }
    return std::nullopt;
}

}  // namespace velmora::s3
