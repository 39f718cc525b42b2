/*
 * Converts an MFA policy to and from its name in JSON. mfa_policy_name holds the spelling, and
 * reading searches the same function's results, so both directions agree.
 */
#include <fmt/format.h>

#include <array>
#include <velmora/cp-client/json_value_reader.hpp>
#include <velmora/cp-client/json_writer.hpp>
#include <velmora/cp-client/mfa_policy_records.hpp>

namespace velmora::cp_client {
namespace {

// policy_named finds only what is listed here; a policy missing from the list could be written but
// not read back.
constexpr std::array kPolicies = {MfaPolicy::Sempre, MfaPolicy::Mensile, MfaPolicy::Settimanale,
                                  MfaPolicy::Giornaliera, MfaPolicy::Mai};

JsonResult<MfaPolicy> policy_named(std::string_view name) {
    for (const MfaPolicy policy : kPolicies) {
        // The match is exact, so "mai" is refused where "Mai" is accepted.
        if (mfa_policy_name(policy) == name) return policy;
    }
    return std::unexpected(JsonError{fmt::format("unknown policy \"{}\"", name)});
}

}  // namespace

std::string_view mfa_policy_name(MfaPolicy policy) {
    switch (policy) {
        case MfaPolicy::Sempre:
            return "Sempre";
        case MfaPolicy::Mensile:
            return "Mensile";
        case MfaPolicy::Settimanale:
            return "Settimanale";
        case MfaPolicy::Giornaliera:
            return "Giornaliera";
        case MfaPolicy::Mai:
            return "Mai";
    }
    // Reached only by a value outside the cases above.
    return "Sempre";
}

JsonResult<std::string> json_mfa_policy(const MfaPolicyReq& record) {
    JsonObjectWriter out;
    out.string("politica", mfa_policy_name(record.politica));
    return out.finish();
}

// Takes "Mai" or {"Mai":null}. The object's shape is checked before its name, and a second member
// fails because a key stands where the object's end is expected.
JsonResult<MfaPolicy> read_mfa_policy(JsonCursor& in) {
    const JsonToken& token = in.next();
    if (token.kind == JsonTokenKind::String) return policy_named(in.text(token));
    const JsonError refused{"expected a policy name, or an object of one name holding null"};
    if (token.kind != JsonTokenKind::BeginObject || in.peek().kind != JsonTokenKind::Key) {
        return std::unexpected(refused);
    }
    const std::string& name = in.text(in.next());
    if (in.next().kind != JsonTokenKind::Null || in.next().kind != JsonTokenKind::EndObject) {
        return std::unexpected(refused);
    }
    return policy_named(name);
}

}  // namespace velmora::cp_client
