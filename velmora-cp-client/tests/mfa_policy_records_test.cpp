/*
 * Checks how an `MfaPolicy` is numbered, named, written as JSON and read back. `read_policy_body`
 * parses the whole body into a document and then lets `read_mfa_policy` take the value through a
 * cursor, so a parse error and a refused value reach the tests in the same result type. One test
 * fixes the five values, the other the spellings that the reader takes or refuses.
 */
#include <gtest/gtest.h>

#include <velmora/cp-client/mfa_policy_records.hpp>

#include "json_test_body.hpp"

namespace velmora::cp_client::mfa_policy_records_test {
namespace {

JsonResult<MfaPolicy> read_policy_body(std::string_view body) {
    const JsonResult<JsonDocument> document = read_json_body(body_of(body));
    // A body that is not JSON ends here with the parser's own error, before a cursor exists.
    if (!document) return std::unexpected(document.error());
    JsonCursor in(*document);
    return read_mfa_policy(in);
}

TEST(MfaPolicyRecords, FiveValuesInTheirFixedOrderWithTheirNames) {
    const struct {
        MfaPolicy policy;
        std::uint8_t index;
        std::string_view name;
        std::string_view body;
    } cases[] = {
        {MfaPolicy::Sempre, 0, "Sempre", R"({"politica":"Sempre"})"},
        {MfaPolicy::Mensile, 1, "Mensile", R"({"politica":"Mensile"})"},
        {MfaPolicy::Settimanale, 2, "Settimanale", R"({"politica":"Settimanale"})"},
        {MfaPolicy::Giornaliera, 3, "Giornaliera", R"({"politica":"Giornaliera"})"},
        {MfaPolicy::Mai, 4, "Mai", R"({"politica":"Mai"})"},
    };
    for (const auto& c : cases) {
        // Pins the number of each enumerator, so reordering the enumeration fails here.
        EXPECT_EQ(static_cast<std::uint8_t>(c.policy), c.index);
        EXPECT_EQ(mfa_policy_name(c.policy), c.name);
        EXPECT_EQ(json_mfa_policy({.politica = c.policy}), c.body);
        // Not a round trip: the writer gives an object with a "politica" member, while the reader
        // takes the bare name, so the name is put in quotes here.
        EXPECT_EQ(read_policy_body(std::string("\"") + std::string(c.name) + "\""), c.policy);
    }
}

// Names must match exactly, in case and spacing. The object form needs one member whose value is
// null, so even the same name twice is refused. So is 4, although it is the number of `Mai`.
TEST(MfaPolicyRecords, ReadsANameOrAnObjectOfOneNameHoldingNull) {
    const struct {
        std::string_view body;
        std::optional<MfaPolicy> policy;
    } cases[] = {
        {R"("Mai")", MfaPolicy::Mai},
        {R"({"Mai":null})", MfaPolicy::Mai},
        {R"({"Giornaliera":null})", MfaPolicy::Giornaliera},
        {R"("sempre")", std::nullopt},
        {R"("SEMPRE")", std::nullopt},
        {R"("Mai ")", std::nullopt},
        {R"("Annuale")", std::nullopt},
        {R"({"mai":null})", std::nullopt},
        {R"({"Mai":{}})", std::nullopt},
        {R"({"Mai":0})", std::nullopt},
        {R"({"Mai":null,"Sempre":null})", std::nullopt},
        {R"({"Mai":null,"Mai":null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"(4)", std::nullopt},
        {R"(["Mai"])", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& c : cases) {
        const JsonResult<MfaPolicy> read = read_policy_body(c.body);
        // Success is compared first, so a mismatch is reported with its body. The values are
        // compared only when both exist, since neither may be dereferenced when empty.
        EXPECT_EQ(read.has_value(), c.policy.has_value()) << c.body;
        if (read && c.policy) {
            EXPECT_EQ(*read, *c.policy) << c.body;
        }
    }
}

}  // namespace
}  // namespace velmora::cp_client::mfa_policy_records_test
