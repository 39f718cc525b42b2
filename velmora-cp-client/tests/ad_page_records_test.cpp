/*
 * Checks the JSON form of ad rules and of a page's creative. Rules are read with defaults for
 * absent keys, written in one fixed layout and read back, while a creative is only written, with
 * its image inlined.
 */
#include <gtest/gtest.h>

#include <string>
#include <velmora/cp-client/ad_page_records.hpp>

namespace velmora::cp_client::ad_page_records_test {
namespace {

JsonResult<AdRules> read_rules(std::string_view body) {
    return read_ad_rules({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
}

TEST(AdPageRecords, RulesWithOnlyDismissibleReadTheDefaults) {
    const JsonResult<AdRules> rules = read_rules(R"({"dismissible":true})");
    ASSERT_TRUE(rules) << rules.error().message;
    // By position, the two limits, the skip delay and the interval are absent and read as nullopt,
    // while the duration reads as 0 and on_startup as false.
    EXPECT_EQ(*rules,
              (AdRules{std::nullopt, std::nullopt, true, 0, std::nullopt, std::nullopt, false}));
    // Any key order; unknown keys are skipped.
    const JsonResult<AdRules> shuffled =
        read_rules(R"({"on_startup":true,"altro":[1],"max_per_session":2,"dismissible":false})");
    ASSERT_TRUE(shuffled) << shuffled.error().message;
    EXPECT_EQ(*shuffled, (AdRules{2, std::nullopt, false, 0, std::nullopt, std::nullopt, true}));
}

TEST(AdPageRecords, RulesAreWrittenInTheirFixedKeyOrderAndReadBack) {
    // Unset values are written as null, not left out. The second case uses the largest 32-bit and
    // 64-bit numbers; 18446744073709551615 has no exact double, so a detour through floating point
    // would change it.
    const std::pair<AdRules, std::string> cases[] = {
        {AdRules{}, R"({"max_per_session":null,"min_interval_secs":null,"dismissible":false,)"
                    R"("duration_secs":0,"skippable_after_secs":null,"interval_minutes":null,)"
                    R"("on_startup":false})"},
        {AdRules{4294967295u, 18446744073709551615u, true, 15, 5, 30, true},
         R"({"max_per_session":4294967295,"min_interval_secs":18446744073709551615,)"
         R"("dismissible":true,"duration_secs":15,"skippable_after_secs":5,)"
         R"("interval_minutes":30,"on_startup":true})"},
    };
    for (const auto& [rules, text] : cases) {
        const JsonResult<std::string> written = json_ad_rules(rules);
        ASSERT_TRUE(written);
        EXPECT_EQ(*written, text);
        EXPECT_EQ(read_rules(*written), rules);
    }
}

TEST(AdPageRecords, ThePagesCreativeCarriesTheImageInPlaceOfTheAsset) {
    const AdCreative creative{
        "c1", "banner", "Più spazio", "Testo", "Vai", "asset-7", "https://velmora.example/offerta",
        3};
    // The asset id must not appear in the output, and the accented letter stays as UTF-8 instead
    // of becoming an escape.
    EXPECT_EQ(
        json_page_creative(creative, "data:image/png;base64,iVBO"),
        R"({"id":"c1","kind":"banner","headline":"Più spazio","body":"Testo","cta":"Vai",)"
        R"("image":"data:image/png;base64,iVBO","target_url":"https://velmora.example/offerta",)"
        R"("weight":3})");
    AdCreative plain = creative;
    plain.target_url.reset();
    EXPECT_EQ(json_page_creative(plain, ""),
              R"({"id":"c1","kind":"banner","headline":"Più spazio","body":"Testo","cta":"Vai",)"
              R"("image":"","target_url":null,"weight":3})");
    // The byte 0xFF never occurs in UTF-8, so the writer has to fail instead of giving text that
    // is not valid JSON.
    plain.headline = "\xFF";
    EXPECT_FALSE(json_page_creative(plain, ""));
}

}  // namespace
}  // namespace velmora::cp_client::ad_page_records_test
