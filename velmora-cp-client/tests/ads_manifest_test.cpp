/*
 * Checks how the ads manifest is read from JSON: which fields may be absent, which number ranges
 * hold, and that one bad part refuses the whole body. The manifest helper wraps rules and a
 * creative in a single slot, so a case spells out only the part it varies. Objects and positional
 * arrays are both accepted and must give equal results.
 */
#include <gtest/gtest.h>

#include <string>
#include <velmora/cp-client/ads_manifest.hpp>

namespace velmora::cp_client::ads_manifest_test {
namespace {

JsonResult<AdManifest> read(std::string_view body) {
    return read_ad_manifest({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
}

// A manifest of one slot holding `rules` and one creative `creative`.
std::string manifest(std::string_view rules, std::string_view creative,
                     std::string_view head = R"("schema":1,"enabled":true,"ttl_secs":600)") {
    // The pieces are spliced in as they stand, without escaping or checks, so a case can place
    // malformed fields at any of the three levels.
    return "{" + std::string(head) + R"(,"slots":[{"slot":"main_footer","rules":)" +
           std::string(rules) + R"(,"creatives":[)" + std::string(creative) + "]}]}";
}

// Holds just id, kind and headline, which leaves the other fields to their defaults.
constexpr std::string_view kCreative = R"({"id":"c1","kind":"banner","headline":"Titolo"})";

TEST(AdManifest, AbsentOptionalFieldsTakeTheirDefaults) {
    const JsonResult<AdManifest> read_back = read(manifest("{}", kCreative));
    ASSERT_TRUE(read_back) << read_back.error().message;
    ASSERT_EQ(read_back->slots.size(), 1u);
    EXPECT_EQ(read_back->slots[0].rules, AdRules{});
    // Absent texts become empty, the asset and the URL become nullopt, and the weight becomes 1,
    // not 0.
    EXPECT_EQ(read_back->slots[0].creatives[0],
              (AdCreative{"c1", "banner", "Titolo", "", "", std::nullopt, std::nullopt, 1}));
}

TEST(AdManifest, EveryFieldAndTheArrayFormReadBack) {
    // The numbers sit at the edges of their types: 65535 for the schema, 4294967295 for the
    // duration and 18446744073709551615 for the interval. The weight of 0 differs from the default
    // of 1, so it shows that the given value was read. The unknown image key holds a nested value,
    // which must be skipped whole.
    const std::string full = manifest(
        R"({"max_per_session":3,"min_interval_secs":18446744073709551615,"dismissible":true,)"
        R"("duration_secs":4294967295,"skippable_after_secs":2,"interval_minutes":null,"on_startup":true})",
        R"({"id":"c1","kind":"k","headline":"h","body":"b","cta":"Vai","asset_id":"a1",)"
        R"("target_url":"https://velmora.example/","weight":0,"image":{"x":[1,2]}})",
        R"("schema":65535,"enabled":false,"ttl_secs":0)");
    const JsonResult<AdManifest> object_form = read(full);
    ASSERT_TRUE(object_form) << object_form.error().message;
    const AdManifest expected{
        65535,
        false,
        0,
        {{"main_footer",
          {3, 18446744073709551615u, true, 4294967295u, 2, std::nullopt, true},
          {{"c1", "k", "h", "b", "Vai", "a1", "https://velmora.example/", 0}}}}};
    EXPECT_EQ(*object_form, expected);

    // The same manifest with position in place of key, so the order of the elements is part of the
    // format. An optional field in the middle cannot be left out and is written as null, as
    // interval_minutes is here.
    const JsonResult<AdManifest> array_form = read(
        R"([65535,false,0,[["main_footer",[3,18446744073709551615,true,4294967295,2,null,true],)"
        R"([["c1","k","h","b","Vai","a1","https://velmora.example/",0]]]]])");
    ASSERT_TRUE(array_form) << array_form.error().message;
    EXPECT_EQ(*array_form, expected);

    // Trailing elements with defaults may be left off.
    const JsonResult<AdManifest> short_arrays = read(R"([1,true,5,[["s",[],[["c","k","h"]]]]])");
    ASSERT_TRUE(short_arrays) << short_arrays.error().message;
    EXPECT_EQ(short_arrays->slots[0].rules, AdRules{});
    EXPECT_EQ(short_arrays->slots[0].creatives[0].weight, 1u);
}

TEST(AdManifest, AnyBadPartRefusesTheWholeManifest) {
    const std::string ok_rules = "{}";
    // Three cases go one past the limits accepted above: 65536, 4294967296 and
    // 18446744073709551616. Null is refused for body, dismissible and duration_secs although they
    // may be absent, because their defaults are plain values and not nullopt. The weight 1e0
    // equals 1 but is not written as an integer, so it is refused too.
    const std::pair<const char*, std::string> cases[] = {
        {"no ttl_secs", R"({"schema":1,"enabled":true,"slots":[]})"},
        {"slot without rules",
         R"({"schema":1,"enabled":true,"ttl_secs":1,"slots":[{"slot":"s","creatives":[]}]})"},
        {"null body", manifest(ok_rules, R"({"id":"c","kind":"k","headline":"h","body":null})")},
        {"null dismissible", manifest(R"({"dismissible":null})", kCreative)},
        {"null duration", manifest(R"({"duration_secs":null})", kCreative)},
        {"fractional weight",
         manifest(ok_rules, R"({"id":"c","kind":"k","headline":"h","weight":1.5})")},
        {"negative weight",
         manifest(ok_rules, R"({"id":"c","kind":"k","headline":"h","weight":-1})")},
        {"exponent weight",
         manifest(ok_rules, R"({"id":"c","kind":"k","headline":"h","weight":1e0})")},
        {"schema 65536",
         manifest(ok_rules, kCreative, R"("schema":65536,"enabled":true,"ttl_secs":1)")},
        {"duration 2^32", manifest(R"({"duration_secs":4294967296})", kCreative)},
        {"ttl beyond 64 bits",
         manifest(ok_rules, kCreative,
                  R"("schema":1,"enabled":true,"ttl_secs":18446744073709551616)")},
        {"repeated key", manifest(ok_rules, R"({"id":"c","id":"d","kind":"k","headline":"h"})")},
        {"repeated top key", R"({"schema":1,"schema":1,"enabled":true,"ttl_secs":1,"slots":[]})"},
        {"enabled as a string",
         manifest(ok_rules, kCreative, R"("schema":1,"enabled":"true","ttl_secs":1)")},
        {"headline as a number", manifest(ok_rules, R"({"id":"c","kind":"k","headline":7})")},
        {"bytes after the value", manifest(ok_rules, kCreative) + " x"},
        {"array too long", R"([1,true,5,[],"extra"])"},
        {"array missing a required element", R"([1,true,5,[["s",[],[["c","k"]]]]])"},
        {"empty body", ""},
    };
    for (const auto& [name, body] : cases) {
        EXPECT_FALSE(read(body)) << name;
    }
    // The counterpart of the case with bytes after the value: trailing whitespace is allowed. It
    // also shows that the base the cases alter is valid, so their refusals come from the altered
    // part.
    EXPECT_TRUE(read(manifest(ok_rules, kCreative) + " \t\r\n"));
}

TEST(AdManifest, NothingIsDroppedOrRepairedWhileReading) {
    // The reader judges form and not meaning: an empty id, an odd kind and an empty headline all
    // pass, so code that uses the manifest has to cope with them.
    const JsonResult<AdManifest> read_back = read(manifest(
        "{}",
        R"({"id":"","kind":"?","headline":"","weight":0,"asset_id":null,"target_url":null})"));
    ASSERT_TRUE(read_back);
    const AdCreative& creative = read_back->slots[0].creatives[0];
    EXPECT_EQ(creative.headline, "");
    EXPECT_EQ(creative.weight, 0u);
    // For these two fields an explicit null reads the same as an absent key.
    EXPECT_FALSE(creative.asset_id);
    EXPECT_FALSE(creative.target_url);
}

}  // namespace
}  // namespace velmora::cp_client::ads_manifest_test
