/*
 * Checks two sets of rules through plain function calls, with no page or service running: how an
 * offered ad creative and its cache time are brought within limits, and when the rating prompt is
 * due. The creative tests pass a hand-built creative through sanitize_ad_creative, which gives
 * either a trimmed copy or nothing. The rating tests pass the random draw in as an argument, so
 * each outcome is fixed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>
#include <velmora/commands/service/ad_creative_sanitizer.hpp>
#include <velmora/commands/service/promotion_commands.hpp>
#include <velmora/commands/service/rating_sampler.hpp>

namespace velmora::commands::promotion_rules_test {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The default weight of 1 passes the weight rule, so a test that varies only the headline fails or
// passes on the headline alone.
cp_client::AdCreative creative(std::string headline, std::uint32_t weight = 1) {
    cp_client::AdCreative made;
    made.id = "c";
    made.kind = "banner";
    made.headline = std::move(headline);
    made.weight = weight;
    return made;
}

TEST(PromotionRulesTest, TheCacheHoldsAManifestBetweenAMinuteAndSixHours) {
    struct Case {
        std::uint64_t ttl_secs;
        std::chrono::seconds held;
    };
    const std::vector<Case> cases = {
        {0, std::chrono::seconds(60)},
        {30, std::chrono::seconds(60)},
        {60, std::chrono::seconds(60)},
        {600, std::chrono::seconds(600)},
        {21'600, std::chrono::seconds(21'600)},
        {100'000, std::chrono::seconds(21'600)},
        {UINT64_MAX, std::chrono::seconds(21'600)},
    };
    // UINT64_MAX has to give six hours: turned into signed seconds before the limits are applied,
    // it would be -1 and come out as 60.
    for (const Case& c : cases) EXPECT_EQ(ads_cache_ttl(c.ttl_secs), c.held) << c.ttl_secs;
}

TEST(PromotionRulesTest, TextsAreCutByCharactersAndOnlyHttpsTargetsStay) {
    // "è" takes two bytes in UTF-8, so a cut at 80 bytes would leave 40 characters instead of 80.
    cp_client::AdCreative offered = creative(repeated("è", 100));
    offered.body = repeated("b", 300);
    offered.cta = repeated("ç", 40);
    offered.target_url = "https://velmora.example/offerta";
    const auto kept = sanitize_ad_creative(offered);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->headline, repeated("è", 80));
    EXPECT_EQ(kept->body, repeated("b", 240));
    EXPECT_EQ(kept->cta, repeated("ç", 32));
    EXPECT_EQ(kept->target_url, "https://velmora.example/offerta");

    for (const std::string target :
         {"http://velmora.example", "HTTPS://velmora.example", " https://x"}) {
        // A refused target costs the creative only its link. The prefix is matched exactly, so
        // capitals or a leading blank are enough to lose it.
        offered.target_url = target;
        const auto without = sanitize_ad_creative(offered);
        ASSERT_TRUE(without);
        EXPECT_EQ(without->target_url, std::nullopt) << target;
    }
}

TEST(PromotionRulesTest, ABlankHeadlineOrNoWeightDropsTheCreative) {
    EXPECT_FALSE(sanitize_ad_creative(creative("   ")));
    EXPECT_FALSE(sanitize_ad_creative(creative("\u00A0\t")));
    EXPECT_FALSE(sanitize_ad_creative(creative("")));
    EXPECT_FALSE(sanitize_ad_creative(creative("Più spazio", 0)));
    EXPECT_TRUE(sanitize_ad_creative(creative(" x ")));
}

TEST(RatingSamplerTest, ThePromptIsDueWhenTheRateIsAboveTheSample) {
    // 0.15 lies between the 24-bit steps 2516582 and 2516583.
    const std::uint32_t just_below = 2'516'582U << 8;
    // The shift puts the step into the upper 24 bits of the draw; the low 8 bits do not count.
    const std::uint32_t just_above = 2'516'583U << 8;
    struct Case {
        const char* name;
        std::optional<float> rate;
        std::uint32_t draw;
        bool due;
    };
    const std::vector<Case> cases = {
        {"default rate, sample just below", std::nullopt, just_below, true},
        {"default rate, sample just above", std::nullopt, just_above, false},
        {"default rate, low bits ignored", std::nullopt, just_below | 0xFFU, true},
        {"rate 1, the largest sample", 1.0F, UINT32_MAX, true},
        {"rate 0, the smallest sample", 0.0F, 0, false},
        {"a negative rate", -1.0F, 0, false},
        {"a rate that is no number", std::numeric_limits<float>::quiet_NaN(), 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(rating_prompt_due(c.rate, c.draw), c.due) << c.name;
    EXPECT_LT(rating_sample(UINT32_MAX), 1.0F);
}

}  // namespace
}  // namespace velmora::commands::promotion_rules_test
