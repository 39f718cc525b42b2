#pragma once
// The promotions manifest (GET "/v1/ads") and its strict reader. The records, their fields in
// declared order (the order of their array form):
//
//   AdManifest  schema u16, enabled bool, ttl_secs u64, slots [AdSlot]         all required
//   AdSlot      slot string, rules AdRules, creatives [AdCreative]             all required
//   AdRules     max_per_session u32|null, min_interval_secs u64|null, dismissible bool (false),
//               duration_secs u32 (0), skippable_after_secs u32|null,
//               interval_minutes u32|null, on_startup bool (false)             all optional
//   AdCreative  id, kind, headline strings (required), body, cta strings (""),
//               asset_id, target_url string|null, weight u32 (1)
//
// Each record is an object or an array of its values; keys compare exactly; an unknown key is
// skipped with its value ("image" among them); a repeated field, a missing required one, null
// where the table has none, a number that is negative, has a fraction or exponent or exceeds
// its range refuses the whole manifest, as does one bad slot or creative, or anything but
// blanks after the value. Nothing is dropped or repaired: choosing what to show is the caller's.
//
// read_ad_rules reads one slot's rules alone (as the page hands them back), by the same rules.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <velmora/cp-client/json_error.hpp>

namespace velmora::cp_client {

struct AdRules {
    std::optional<std::uint32_t> max_per_session;
    std::optional<std::uint64_t> min_interval_secs;
    bool dismissible = false;
    std::uint32_t duration_secs = 0;
    std::optional<std::uint32_t> skippable_after_secs;
    std::optional<std::uint32_t> interval_minutes;
    bool on_startup = false;

    bool operator==(const AdRules&) const = default;
};

struct AdCreative {
    std::string id;
    std::string kind;
    std::string headline;
    std::string body;
    std::string cta;
    std::optional<std::string> asset_id;
    std::optional<std::string> target_url;
    std::uint32_t weight = 1;

    bool operator==(const AdCreative&) const = default;
};

struct AdSlot {
    std::string slot;
    AdRules rules;
    std::vector<AdCreative> creatives;

    bool operator==(const AdSlot&) const = default;
};

struct AdManifest {
    std::uint16_t schema = 0;
    bool enabled = false;
    std::uint64_t ttl_secs = 0;
    std::vector<AdSlot> slots;

    bool operator==(const AdManifest&) const = default;
};

[[nodiscard]] JsonResult<AdManifest> read_ad_manifest(std::span<const std::uint8_t> body);
[[nodiscard]] JsonResult<AdRules> read_ad_rules(std::span<const std::uint8_t> body);

}  // namespace velmora::cp_client
