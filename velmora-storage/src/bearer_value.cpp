#include <string_view>
#include <velmora/storage/bearer_value.hpp>

namespace velmora::storage {

std::string bearer_value(const crypto::LockedText& token) {
    constexpr std::string_view kScheme = "Bearer ";
    std::string value;
    value.reserve(kScheme.size() + token.view().size());
    value += kScheme;
    value += token.view();
    return value;
}

}  // namespace velmora::storage
