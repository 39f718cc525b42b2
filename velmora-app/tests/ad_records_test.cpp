/*
 * Compares the JSON text that record_text gives for the ads records with whole expected strings.
 * Because the match is exact, key order, the lack of spaces and the form of empty values are all
 * part of what is checked. One case is a manifest with a filled slot; the other two are built from
 * defaults.
 */
#include <gtest/gtest.h>

#include <velmora/app/ad_records.hpp>
#include <velmora/commands/records/json_text.hpp>

namespace velmora::app::ad_records_test {
namespace {

using commands::record_text;

TEST(AdRecordsTest, TheAdsManifestNestsItsSlotsRulesAndCreatives) {
    // Three optional members are left empty here: min_interval_secs, interval_minutes and
    // target_url. In the text they must stay as keys with the value null, not drop out.
    const AdsManifest manifest{.enabled = true,
                               .slots = {{.slot = "home",
                                          .rules = {.max_per_session = 2,
                                                    .min_interval_secs = std::nullopt,
                                                    .dismissible = true,
                                                    .duration_secs = 15,
                                                    .skippable_after_secs = 5,
                                                    .interval_minutes = std::nullopt,
                                                    .on_startup = false},
                                          .creatives = {{.id = "c1",
                                                         .kind = "banner",
                                                         .headline = "Più spazio",
                                                         .body = "",
                                                         .cta = "Scopri",
                                                         .image = "data:image/png;base64,AAAA",
                                                         .target_url = std::nullopt,
                                                         .weight = 3}}}}};
    EXPECT_EQ(record_text(manifest),
              R"({"enabled":true,"slots":[{"slot":"home","rules":{"max_per_session":2,)"
              R"("min_interval_secs":null,"dismissible":true,"duration_secs":15,)"
              R"("skippable_after_secs":5,"interval_minutes":null,"on_startup":false},)"
              R"("creatives":[{"id":"c1","kind":"banner","headline":"Più spazio","body":"",)"
              R"("cta":"Scopri","image":"data:image/png;base64,AAAA","target_url":null,)"
              R"("weight":3}]}]})");
    // A default manifest is disabled, and its empty slot list is written as [] rather than null.
    EXPECT_EQ(record_text(AdsManifest{}), R"({"enabled":false,"slots":[]})");
    // Default rules show which members are optional: max_per_session becomes null, but
    // duration_secs is a plain number and becomes 0.
    EXPECT_EQ(record_text(AdSlot{.slot = "vuoto", .rules = {}, .creatives = {}}),
              R"({"slot":"vuoto","rules":{"max_per_session":null,"min_interval_secs":null,)"
              R"("dismissible":false,"duration_secs":0,"skippable_after_secs":null,)"
              R"("interval_minutes":null,"on_startup":false},"creatives":[]})");
}

}  // namespace
}  // namespace velmora::app::ad_records_test
