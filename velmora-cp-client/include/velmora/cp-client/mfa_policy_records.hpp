#pragma once
// MfaPolicy: how long a computer that passed the second factor stays trusted, the five values in
// their fixed order (the index is what the interface exchanges), and the record that sets it.
// The service applies the timing; the client only sends and shows the value.
//
// In an answer the policy is its name as a string, letter for letter, or an object whose one
// key is the name and whose value is null; anything else is refused.

#include <cstdint>
#include <string>
#include <string_view>
#include <velmora/cp-client/json_reader.hpp>

namespace velmora::cp_client {

enum class MfaPolicy : std::uint8_t {
    Sempre = 0,       // trusted for good
    Mensile = 1,      // the second factor again once a month
    Settimanale = 2,  // once a week
    Giornaliera = 3,  // once a day
    Mai = 4,          // never trusted: the second factor at every online sign-in
};

// "Sempre", "Mensile", "Settimanale", "Giornaliera" or "Mai".
[[nodiscard]] std::string_view mfa_policy_name(MfaPolicy policy);

// Body of PUT "/v1/mfa/policy".
struct MfaPolicyReq {
    MfaPolicy politica = MfaPolicy::Sempre;
};

[[nodiscard]] JsonResult<std::string> json_mfa_policy(const MfaPolicyReq& record);

[[nodiscard]] JsonResult<MfaPolicy> read_mfa_policy(JsonCursor& in);

}  // namespace velmora::cp_client
