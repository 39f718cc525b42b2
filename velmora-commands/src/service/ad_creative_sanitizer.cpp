/*
 * Trims an ad to what may be shown, or rejects it. Texts are shortened first, and the headline
 * test then works on the shortened text.
 */
#include <velmora/commands/service/ad_creative_sanitizer.hpp>
#include <velmora/state/utf8_text.hpp>

namespace velmora::commands {
namespace {

constexpr std::size_t kHeadlineChars = 80;
constexpr std::size_t kBodyChars = 240;
constexpr std::size_t kCtaChars = 32;

// Cuts the text after its first `count` code points.
void keep_first_code_points(std::string& text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Continuation bytes are skipped, so a cut never splits a character. For "aéb" with count
        // 2, the resize happens at byte 3, keeping both bytes of é.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        if (seen == count) {
            text.resize(at);
            return;
        }
        ++seen;
    }
}

}  // namespace

std::optional<cp_client::AdCreative> sanitize_ad_creative(cp_client::AdCreative creative) {
    keep_first_code_points(creative.headline, kHeadlineChars);
    keep_first_code_points(creative.body, kBodyChars);
    keep_first_code_points(creative.cta, kCtaChars);
    // A link of another kind is removed but the ad stays. The comparison is case-sensitive.
    if (creative.target_url && !creative.target_url->starts_with("https://"))
        creative.target_url.reset();
    if (state::trim_white_space(creative.headline).empty() || creative.weight == 0)
        return std::nullopt;
    return creative;
}

}  // namespace velmora::commands
