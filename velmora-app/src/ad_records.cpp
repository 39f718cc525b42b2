/*
 * Turns the advertising records into JSON through to_json overloads that nlohmann::json finds by
 * argument-dependent lookup, so converting a manifest also converts its slots, and each slot its
 * rules and creatives. The ordered_json type keeps the keys in the order written here, where the
 * plain json type would sort them by name.
 */
#include <nlohmann/json.hpp>
#include <velmora/app/ad_records.hpp>
#include <velmora/app/json_optional.hpp>

namespace velmora::app {

void to_json(nlohmann::ordered_json& json, const AdRules& rules) {
    // Each inner pair begins with a string, which is what makes nlohmann read the braces as an
    // object and not as an array.
    json = {{"max_per_session", rules.max_per_session},
            {"min_interval_secs", rules.min_interval_secs},
            {"dismissible", rules.dismissible},
            {"duration_secs", rules.duration_secs},
            {"skippable_after_secs", rules.skippable_after_secs},
            {"interval_minutes", rules.interval_minutes},
            {"on_startup", rules.on_startup}};
}

void to_json(nlohmann::ordered_json& json, const AdCreative& creative) {
    json = {{"id", creative.id},
            {"kind", creative.kind},
            {"headline", creative.headline},
            {"body", creative.body},
            {"cta", creative.cta},
            {"image", creative.image},
            {"target_url", creative.target_url},
            {"weight", creative.weight}};
}

void to_json(nlohmann::ordered_json& json, const AdSlot& slot) {
    json = {{"slot", slot.slot}, {"rules", slot.rules}, {"creatives", slot.creatives}};
}

void to_json(nlohmann::ordered_json& json, const AdsManifest& manifest) {
    json = {{"enabled", manifest.enabled}, {"slots", manifest.slots}};
}

}  // namespace velmora::app
