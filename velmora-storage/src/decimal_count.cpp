#include <charconv>
#include <velmora/storage/decimal_count.hpp>

namespace velmora::storage {

std::optional<std::uint64_t> parse_decimal_count(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace velmora::storage
