/*
 * Writes ad rules and single creatives as JSON objects, each function filling its own
 * JsonObjectWriter and returning what finish() gives, text or error.
 */
#include <velmora/cp-client/ad_page_records.hpp>
#include <velmora/cp-client/json_writer.hpp>

namespace velmora::cp_client {
namespace {

template <class T>
nlohmann::json number_or_null(const std::optional<T>& value) {
    // Both arms are built as json because the conditional needs one common type. A present 0 stays
    // 0; just an empty optional becomes null.
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

JsonResult<std::string> json_ad_rules(const AdRules& rules) {
    JsonObjectWriter out;
    out.json_value("max_per_session", number_or_null(rules.max_per_session));
    out.json_value("min_interval_secs", number_or_null(rules.min_interval_secs));
    out.json_value("dismissible", rules.dismissible);
    out.unsigned_number("duration_secs", rules.duration_secs);
    out.json_value("skippable_after_secs", number_or_null(rules.skippable_after_secs));
    out.json_value("interval_minutes", number_or_null(rules.interval_minutes));
    out.json_value("on_startup", rules.on_startup);
    return out.finish();
}

JsonResult<std::string> json_page_creative(const AdCreative& creative, std::string_view image) {
    JsonObjectWriter out;
    out.string("id", creative.id);
    out.string("kind", creative.kind);
    out.string("headline", creative.headline);
    out.string("body", creative.body);
    out.string("cta", creative.cta);
    // The image text is the caller's argument, so it must be prepared before this call; the
    // creative supplies the other values.
    out.string("image", image);
    out.optional_string("target_url", creative.target_url);
    out.unsigned_number("weight", creative.weight);
    return out.finish();
}

}  // namespace velmora::cp_client
