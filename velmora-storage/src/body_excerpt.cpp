#include <velmora/storage/body_excerpt.hpp>
#include <velmora/storage/utf8_lossy.hpp>

namespace velmora::storage {

std::string body_excerpt(std::string_view reply_text) {
    return decode_utf8_lossy(reply_text, kBodyExcerptCharacters);
}

}  // namespace velmora::storage
