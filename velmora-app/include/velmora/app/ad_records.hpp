#pragma once
// The promotions as the page receives them: each slot with its showing rules and the creatives
// that may be shown there, their images as data addresses. Each is a plain value whose fields are
// declared in the order of its JSON keys; to_json writes every key, an absent optional as null
// and a list as an array, so `nlohmann::ordered_json(record)` is the record's value. The state's
// promotions cache (ads_cache.hpp) keeps the last AdsManifest the commands built.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app {

struct AdRules {
    std::optional<std::uint32_t> max_per_session;
    std::optional<std::uint64_t> min_interval_secs;
    bool dismissible = false;
    std::uint32_t duration_secs = 0;
    std::optional<std::uint32_t> skippable_after_secs;
    std::optional<std::uint32_t> interval_minutes;
    bool on_startup = false;
};
void to_json(nlohmann::ordered_json& json, const AdRules& rules);

struct AdCreative {
    std::string id;
    std::string kind;
    std::string headline;
    std::string body;
    std::string cta;
    std::string image;
    std::optional<std::string> target_url;
    std::uint32_t weight = 0;
};
void to_json(nlohmann::ordered_json& json, const AdCreative& creative);

struct AdSlot {
    std::string slot;
    AdRules rules;
    std::vector<AdCreative> creatives;
};
void to_json(nlohmann::ordered_json& json, const AdSlot& slot);

struct AdsManifest {
    bool enabled = false;
    std::vector<AdSlot> slots;
};
void to_json(nlohmann::ordered_json& json, const AdsManifest& manifest);

}  // namespace velmora::app
