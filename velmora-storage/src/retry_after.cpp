#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <velmora/storage/retry_after.hpp>

namespace velmora::storage {

namespace {

constexpr std::uint64_t kDefaultSeconds = 1;
constexpr std::uint64_t kMostSeconds = 30;

bool is_visible_or_tab(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
}

// Whole seconds after one optional "+", or nothing for any other form.
std::optional<std::uint64_t> whole_seconds(std::string_view value) {
    if (!std::ranges::all_of(value, is_visible_or_tab)) return std::nullopt;
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty() || !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
    return seconds;
}

}  // namespace

StorageError retry_after_delay(std::span<const HttpHeader> reply_headers) {
    const std::optional<std::string_view> value = find_header(reply_headers, "retry-after");
    std::uint64_t seconds = kDefaultSeconds;
    if (value) {
        const std::optional<std::uint64_t> parsed = whole_seconds(*value);
        if (parsed && *parsed != 0) seconds = std::min(*parsed, kMostSeconds);
    }
    return StorageError::rate_limited(std::chrono::seconds(seconds));
}

}  // namespace velmora::storage
