/*
 * Prepares file content and file names for the commands: a preview carries either the text or the
 * reason there is none.
 */
#include <nlohmann/json.hpp>
#include <velmora/app/command_texts.hpp>
#include <velmora/app/json_optional.hpp>
#include <velmora/state/utf8_text.hpp>

namespace velmora::app {

TextPreview text_preview(std::span<const std::uint8_t> bytes) {
    // A size equal to the limit still passes, and empty input gives an empty text with no reason.
    if (bytes.size() > kTextPreviewLimit) return {std::nullopt, "too_large"};
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.contains('\0') || !state::is_valid_utf8(text)) return {std::nullopt, "binary"};
    return {std::string(text), std::nullopt};
}

void to_json(nlohmann::ordered_json& json, const TextPreview& preview) {
    json = {{"text", preview.text}, {"reason", preview.reason}};
}

std::string sanitize_file_name(std::string_view name) {
    constexpr std::string_view kReserved = "<>:\"/\\|?*";
    std::string clean(name);
    for (char& c : clean) {
        // The cast keeps UTF-8 bytes above 127 from looking negative and being replaced.
        // "a:b?.txt" becomes "a_b_.txt".
        if (static_cast<unsigned char>(c) < 32 || kReserved.contains(c)) c = '_';
    }
    return clean;
}

}  // namespace velmora::app
