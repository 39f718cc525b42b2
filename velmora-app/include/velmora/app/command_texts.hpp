#pragma once
// Small text helpers the command families share.
//
// text_preview: a file's content as text for the side-by-side comparison: none with "too_large"
// above 2 MiB, none with "binary" when it holds a byte 0 or is not valid UTF-8. Its record is
// written {"text", "reason"}, each null when absent.
// sanitize_file_name: each of < > : " / \ | ? * and every control character below 32 becomes
// "_"; everything else, non-ASCII included, stays.
// sorted_unique: ascending, equal neighbours dropped.

#include <algorithm>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {

inline constexpr std::size_t kTextPreviewLimit = 2 * 1024 * 1024;

struct TextPreview {
    std::optional<std::string> text;
    std::optional<std::string> reason;  // "too_large" or "binary"

    bool operator==(const TextPreview&) const = default;
};
void to_json(nlohmann::ordered_json& json, const TextPreview& preview);

[[nodiscard]] TextPreview text_preview(std::span<const std::uint8_t> bytes);

[[nodiscard]] std::string sanitize_file_name(std::string_view name);

template <class T>
[[nodiscard]] std::vector<T> sorted_unique(std::vector<T> items) {
    std::ranges::sort(items);
    const auto duplicates = std::ranges::unique(items);
    items.erase(duplicates.begin(), duplicates.end());
    return items;
}

}  // namespace velmora::app
