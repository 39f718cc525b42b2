#pragma once
// Small WebAuthn challenges for the ceremony tests, each a base the test edits: a creation
// challenge and a request challenge for the relying party "velmora.example", with the
// origin the tests pass.

#include <nlohmann/json.hpp>
#include <string_view>

namespace velmora::cp_client {

inline constexpr std::string_view kTestOrigin = "https://velmora.example";

inline nlohmann::json creation_challenge() {
    return nlohmann::json::parse(R"({"publicKey":{
        "rp":{"id":"velmora.example","name":"Velmora"},
        "user":{"id":"AQIDBA","name":"mario@example.com","displayName":"Mario"},
        "challenge":"3q2-7w",
        "pubKeyCredParams":[{"type":"public-key","alg":-8},{"type":"public-key","alg":-7}],
        "timeout":300000,
        "attestation":"none"}})");
}

inline nlohmann::json request_challenge() {
    return nlohmann::json::parse(R"({"publicKey":{
        "challenge":"yv66vg",
        "rpId":"velmora.example",
        "allowCredentials":[],
        "userVerification":"preferred"}})");
}

}  // namespace velmora::cp_client
