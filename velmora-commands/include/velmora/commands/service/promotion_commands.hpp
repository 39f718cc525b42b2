#pragma once
// The promotion commands, over the application state's AdsCache.
//
// ads_fetch (no arguments): the cached result while it is fresh for this session
// (app/ads_cache.hpp); otherwise the manifest (fetch_ads_manifest: the signed-in client's address
// and token, or control_plane_url without one). A failure caches the empty result for 120 s; a
// switched-off manifest caches it for its time-to-live. Otherwise each slot keeps, in order, the
// creatives sanitize_ad_creative keeps whose image (fetch_ad_image from control_plane_url, one
// after another) could be had, or "" without an asset; a slot left empty goes, and "enabled" tells
// whether any slot stayed. The time-to-live is the manifest's ttl_secs held between 60 s and
// 21,600 s. Each outcome writes one "[timing] ads: " line. Never fails.
//
// ads_impression ("creativeId"): reports an "impression" (ads_event to control_plane_url) and
// answers null whatever the report's outcome.
//
// ads_click ("creativeId"): the creative's target from the cache, of any age, for this session:
// none gives "err.promo_sconosciuta"; one that does not begin with "https://" (or is shorter
// than 8 bytes) "err.destinazione_non_valida". The target goes to the desktop's default program
// (a failed start is ignored) and a "click" is reported, its outcome ignored. Answers null.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <velmora/app/ad_records.hpp>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

using AdsFetchResult = app::AdsManifest;

inline constexpr std::chrono::seconds kAdsFailureTtl{120};

// The manifest's time-to-live held between 60 s and 6 hours.
[[nodiscard]] std::chrono::seconds ads_cache_ttl(std::uint64_t ttl_secs);

[[nodiscard]] Task<AdsFetchResult> ads_fetch(app::AppState& state);

[[nodiscard]] Task<std::expected<void, std::string>> ads_click(app::AppState& state,
                                                               std::string creative_id);

[[nodiscard]] CommandRow ads_fetch_row();
[[nodiscard]] CommandRow ads_impression_row();
[[nodiscard]] CommandRow ads_click_row();

}  // namespace velmora::commands
