/*
 * Fetches the promotions the page may show, caches them, and handles impressions and clicks on
 * them. A fetch looks in the cache first, then asks the control plane for a manifest, filters each
 * slot's creatives, loads their images and stores the result, empty or not. A click names only a
 * creative id, and its target address is looked up in that same cache, so a click depends on an
 * earlier fetch having filled it. The current client's token, or null when there is no client, is
 * handed to the cache as the reader in each of these steps.
 */
#include <fmt/format.h>

#include <algorithm>
#include <velmora/app/ads_cache.hpp>
#include <velmora/app/config_file.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/account_service/control_plane_url.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/service/ad_creative_sanitizer.hpp>
#include <velmora/commands/service/ad_image_fetch.hpp>
#include <velmora/commands/service/promotion_commands.hpp>
#include <velmora/commands/service/signed_in_client.hpp>
#include <velmora/cp-client/promotions.hpp>

namespace velmora::commands {
namespace {

constexpr std::uint64_t kAdsLeastTtlSecs = 60;
constexpr std::uint64_t kAdsMostTtlSecs = 21'600;
constexpr std::string_view kAdsTargetScheme = "https://";

// The same derivation serves ads_fetch and ads_click. They must agree on it, since one stores
// under this reader and the other looks up with it.
app::AdsReader reader_of(const std::shared_ptr<const cp_client::CpClient>& client) {
    return client ? client->token() : nullptr;
}

// The values are given by position, so their order must follow the field order of app::AdRules. A
// swap between two fields of the same type would still compile.
app::AdRules page_rules(const cp_client::AdRules& rules) {
    return app::AdRules{rules.max_per_session, rules.min_interval_secs,    rules.dismissible,
                        rules.duration_secs,   rules.skippable_after_secs, rules.interval_minutes,
                        rules.on_startup};
}

// The slot's creatives that may be shown, each with its image; none when none may.
Task<std::optional<app::AdSlot>> shown_slot(const cp_client::AdSlot& slot,
                                            std::string_view base_url) {
    app::AdSlot shown{slot.slot, page_rules(slot.rules), {}};
    for (const cp_client::AdCreative& offered : slot.creatives) {
        std::optional<cp_client::AdCreative> creative = sanitize_ad_creative(offered);
        // A creative the sanitizer turns down is dropped alone, and the others in the slot are
        // still considered.
        if (!creative) continue;
        std::string image;
        if (creative->asset_id) {
            std::optional<std::string> fetched =
                co_await fetch_ad_image(base_url, *creative->asset_id);
            // A creative that names an image is not shown without it, while one with no asset_id
            // is kept with an empty image string.
            if (!fetched) continue;
            image = std::move(*fetched);
        }
        shown.creatives.push_back(app::AdCreative{creative->id, creative->kind, creative->headline,
                                                  creative->body, creative->cta, std::move(image),
                                                  creative->target_url, creative->weight});
    }
    if (shown.creatives.empty()) co_return std::nullopt;
    co_return shown;
}

Task<void> ads_fetch_body(CommandContext& context) {
    context.call.reply.succeed_ordered(nlohmann::ordered_json(co_await ads_fetch(*context.state)));
}

Task<void> ads_impression_body(CommandContext& context, std::string creative_id) {
    // The outcome of the event is discarded and the page gets a success either way, so a failed
    // count does not surface as an error.
    const std::string base_url = control_plane_url(app::load_config(context.state->config_path));
    (void)co_await cp_client::ads_event(base_url, creative_id, "impression");
    context.call.reply.succeed(nullptr);
}

Task<void> ads_click_body(CommandContext& context, std::string creative_id) {
    reply_outcome(context.call.reply, co_await ads_click(*context.state, std::move(creative_id)));
}

}  // namespace

// Keeps the server's cache time between one minute and six hours: 0 becomes 60, 3600 stays as it
// is and 100000 becomes 21600. Without the lower bound a ttl of 0 would give the cache no lifetime
// at all.
std::chrono::seconds ads_cache_ttl(std::uint64_t ttl_secs) {
    return std::chrono::seconds(std::clamp(ttl_secs, kAdsLeastTtlSecs, kAdsMostTtlSecs));
}

Task<AdsFetchResult> ads_fetch(app::AppState& state) {
    const std::shared_ptr<const cp_client::CpClient> client = co_await signed_in_client(state);
    const app::AdsReader reader = reader_of(client);
    app::AdsCache& cache = state.ads_cache;
    // A cached answer ends the call here, before the config is read or a manifest or image is
    // requested. Cached empty results take this path too.
    if (auto cached = cache.fresh(reader, state.service_sources.monotonic()))
        co_return std::move(*cached);

    const std::string base_url = control_plane_url(app::load_config(state.config_path));
    cp_client::AdsManifestRequest request = cp_client::ads_manifest_request(client.get(), base_url);
    // The locale is copied for the log lines below, because the request is moved into the fetch on
    // the next line.
    const std::string locale = request.locale;
    const auto manifest = co_await cp_client::fetch_ads_manifest(std::move(request));
    if (!manifest) {
        app::log_timing("ads: manifesto non ottenuto (" + manifest.error().message() +
                        ") → nessuna promozione");
        // The empty result is stored as well, with its own kAdsFailureTtl, so that a failing
        // server is not asked again on each call.
        cache.store(reader, state.service_sources.monotonic(), kAdsFailureTtl, {});
        co_return AdsFetchResult{};
    }
    const std::chrono::seconds ttl = ads_cache_ttl(manifest->ttl_secs);
    if (!manifest->enabled) {
        app::log_timing(fmt::format("ads: manifesto disattivato dal server (locale {})", locale));
        // A manifest switched off by the server is a valid answer, so it is kept for the server's
        // clamped ttl and not for the failure time.
        cache.store(reader, state.service_sources.monotonic(), ttl, {});
        co_return AdsFetchResult{};
    }
    AdsFetchResult result;
    for (const cp_client::AdSlot& slot : manifest->slots) {
        std::optional<app::AdSlot> shown = co_await shown_slot(slot, base_url);
        if (shown) result.slots.push_back(std::move(*shown));
    }
    // Enabled means that at least one slot survived the filtering. A manifest that is enabled but
    // whose creatives were all dropped therefore gives enabled = false.
    result.enabled = !result.slots.empty();
    app::log_timing(fmt::format("ads: {} slot mostrati (locale {}, ttl_secs {})",
                                result.slots.size(), locale, manifest->ttl_secs));
    // The clock is read again here, after the image downloads, so the time they took does not use
    // up part of the ttl.
    cache.store(reader, state.service_sources.monotonic(), ttl, result);
    co_return result;
}

Task<std::expected<void, std::string>> ads_click(app::AppState& state, std::string creative_id) {
    const std::shared_ptr<const cp_client::CpClient> client = co_await signed_in_client(state);
    // The address comes from the cache and never from the caller, so an id the cache does not know
    // opens nothing and is not reported as a click.
    const std::optional<std::string> target =
        state.ads_cache.target_of(reader_of(client), creative_id);
    if (!target) {
        co_return std::unexpected(
            app::i18n_error("err.promo_sconosciuta", {}, "promozione sconosciuta"));
    }
    // Only an https target goes on to the system's opener, which could otherwise be handed another
    // scheme and start some other program.
    if (target->size() < kAdsTargetScheme.size() || !target->starts_with(kAdsTargetScheme)) {
        co_return std::unexpected(
            app::i18n_error("err.destinazione_non_valida", {}, "destinazione non valida"));
    }
    // From here on the click succeeds whatever happens: the results of opening the page and of
    // reporting the event are both dropped. The page is opened first so that it does not wait for
    // the network.
    const std::string base_url = control_plane_url(app::load_config(state.config_path));
    (void)state.open_with_default_program(*target);
    (void)co_await cp_client::ads_event(base_url, creative_id, "click");
    co_return std::expected<void, std::string>{};
}

CommandRow ads_fetch_row() {
    return async_command<ads_fetch_body>("ads_fetch");
}

CommandRow ads_impression_row() {
    return async_command<ads_impression_body>("ads_impression", Arg<Text>{"creativeId"});
}

// Arguments meet the body's parameters by position, so the page's name creativeId need not match
// the C++ name creative_id.
CommandRow ads_click_row() {
    return async_command<ads_click_body>("ads_click", Arg<Text>{"creativeId"});
}

}  // namespace velmora::commands
