/*
 * Runs passkey registration and authentication against a simulated Windows authenticator and
 * checks both directions: a service's JSON challenge becoming call options, and the
 * authenticator's answer becoming JSON or an error. The `wa` functions set how the authenticator
 * behaves before a ceremony and give back the last recorded call after it. That state belongs to
 * the process and not to the fixture, so it is reset around each test, and the loops over failing
 * cases reset it again for each case. A credential registered in a test serves the later
 * assertions of that test until the next reset.
 */
#include <gtest/gtest.h>

#include <string>
#include <velmora/cp-client/passkey_ceremony.hpp>
#include <velmora/webauthn/authenticator_controls.hpp>

#include "passkey_test_challenges.hpp"

namespace velmora::cp_client::passkey_ceremony_test {
namespace {

using nlohmann::json;
namespace wa = webauthn;

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

class PasskeyCeremony : public ::testing::Test {
  protected:
    // Reset on both sides: before, so that nothing left by other suites counts, and after, so that
    // credentials and chosen answers do not reach the next test in the process.
    void SetUp() override { wa::reset_authenticator(); }
    void TearDown() override { wa::reset_authenticator(); }

    // Registers a credential and gives its base64url id.
    std::string registered() {
        PasskeyResult<json> made = register_passkey(creation_challenge(), kTestOrigin);
        // A fatal ASSERT cannot be used here, because gtest allows it only in functions returning
        // void. A failed registration is therefore recorded and the caller goes on with an empty
        // id.
        EXPECT_TRUE(made) << (made ? "" : passkey_error_text(made.error()));
        return made ? made->at("id").get<std::string>() : "";
    }
};

TEST_F(PasskeyCeremony, CreationOptionsBecomeTheWindowsMakeCredentialOptions) {
    struct Case {
        const char* name;
        json selection;  // null: "authenticatorSelection" absent
        std::uint32_t attachment;
        bool resident_key;
        std::uint32_t verification;
    };
    // An absent selection and an empty one differ: without the object the verification stays 0,
    // while an empty object takes the default and gives 2, the same as "preferred".
    // "requireResidentKey" is set in one case only, and that is the one case expecting a resident
    // key.
    const Case cases[] = {
        {"absent", nullptr, 0, false, 0},
        {"empty", json::object(), 0, false, 2},
        {"platform", {{"authenticatorAttachment", "platform"}}, 1, false, 2},
        {"cross-platform", {{"authenticatorAttachment", "cross-platform"}}, 2, false, 2},
        {"resident key", {{"requireResidentKey", true}, {"residentKey", "required"}}, 0, true, 2},
        {"required", {{"userVerification", "required"}}, 0, false, 1},
        {"preferred", {{"userVerification", "preferred"}}, 0, false, 2},
        {"discouraged", {{"userVerification", "discouraged"}}, 0, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json challenge = creation_challenge();
        // Asks for an attestation and a long timeout to show that neither is passed on: the
        // recorded conveyance must stay 0, and the 300000 ms must come out as 60000.
        challenge["publicKey"]["attestation"] = "direct";
        challenge["publicKey"]["timeout"] = 300000;
        if (!c.selection.is_null()) challenge["publicKey"]["authenticatorSelection"] = c.selection;
        ASSERT_TRUE(register_passkey(challenge, kTestOrigin));
        const std::optional<wa::RecordedMakeCredential> call = wa::last_make_credential();
        ASSERT_TRUE(call);
        EXPECT_EQ(call->authenticator_attachment, c.attachment);
        EXPECT_EQ(call->require_resident_key, c.resident_key);
        EXPECT_EQ(call->user_verification, c.verification);
        // The version tells Windows which members of the options structure it may read, so it is
        // pinned together with the values of those members.
        EXPECT_EQ(call->version, 4u);
        EXPECT_EQ(call->timeout_ms, 60000u);
        EXPECT_EQ(call->attestation_conveyance, 0u);
        EXPECT_EQ(call->flags, 0u);
        EXPECT_EQ(call->credential_list_size, 0u);
        EXPECT_FALSE(call->cancellation_id);
        EXPECT_EQ(call->enterprise_attestation, 0u);
        EXPECT_EQ(call->large_blob_support, 0u);
        EXPECT_FALSE(call->prefer_resident_key);
        // Checked in two steps: the owner window existed while the call ran, and after all the
        // cases the count is back at 0, so no ceremony leaves its window behind.
        EXPECT_TRUE(call->owner_window_alive);
    }
    EXPECT_EQ(wa::live_owner_windows(), 0u);
}

TEST_F(PasskeyCeremony, TheRelyingPartyUserParametersExcludeListAndExtensionsPassThrough) {
    // Registered first so that the second half of the test can exclude a credential the
    // authenticator really holds.
    const std::string held = registered();
    json challenge = creation_challenge();
    // "AAEC" is base64url for the bytes 0, 1, 2, which no registered credential has, so this
    // registration still succeeds. The transport "later" has no flag and must be dropped without
    // failing the challenge, leaving usb, nfc and hybrid in the mask.
    challenge["publicKey"]["excludeCredentials"] = {
        {{"type", "public-key"},
         {"id", "AAEC"},
         {"transports", {"usb", "nfc", "hybrid", "later"}}}};
    challenge["publicKey"]["extensions"] = {
        {"credentialProtectionPolicy", "userVerificationRequired"},
        {"enforceCredentialProtectionPolicy", true},
        {"hmacCreateSecret", true},
        {"uvm", true},
        {"credProps", true}};
    ASSERT_TRUE(register_passkey(challenge, kTestOrigin));
    const wa::RecordedMakeCredential call = *wa::last_make_credential();
    EXPECT_EQ(call.rp_id, "velmora.example");
    EXPECT_EQ(call.rp_name, "Velmora");
    EXPECT_EQ(call.user_id, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(call.user_name, "mario@example.com");
    EXPECT_EQ(call.user_display_name, "Mario");
    // The order of the parameters is the service's order of preference, so -8 must stay ahead of
    // -7.
    ASSERT_EQ(call.parameters.size(), 2u);
    EXPECT_EQ(call.parameters[0].algorithm, -8);
    EXPECT_EQ(call.parameters[1].algorithm, -7);
    EXPECT_EQ(call.parameters[1].credential_type, "public-key");
    ASSERT_EQ(call.exclude_credentials.size(), 1u);
    EXPECT_EQ(
        call.exclude_credentials[0],
        (wa::RecordedCredential{{0, 1, 2},
                                "public-key",
                                wa::kTransportUsb | wa::kTransportNfc | wa::kTransportHybrid}));
    ASSERT_TRUE(call.extensions.cred_protect);
    // The policy name "userVerificationRequired" becomes the number 3, and the enforce flag
    // becomes `require`. The minimum PIN length was not asked for and must stay unset.
    EXPECT_EQ(call.extensions.cred_protect->policy, 3u);
    EXPECT_TRUE(call.extensions.cred_protect->require);
    EXPECT_EQ(call.extensions.hmac_create_secret, true);
    EXPECT_FALSE(call.extensions.min_pin_length);
    EXPECT_EQ(call.hash_algorithm, "SHA-256");

    // Without extensions none is asked for; the exclude list names what the service sent.
    challenge = creation_challenge();
    // The held id makes the authenticator refuse a second credential. The refused call is recorded
    // all the same, which is why its extensions and exclude list can be read below.
    challenge["publicKey"]["excludeCredentials"] = {{{"type", "public-key"}, {"id", held}}};
    const PasskeyResult<json> again = register_passkey(challenge, kTestOrigin);
    ASSERT_FALSE(again);
    // A refused duplicate has no text of its own: it reads like any other authenticator failure.
    EXPECT_EQ(passkey_error_text(again.error()), "errore dell'autenticatore: Internal");
    const wa::RecordedMakeCredential refused = *wa::last_make_credential();
    EXPECT_FALSE(refused.extensions.cred_protect || refused.extensions.hmac_create_secret ||
                 refused.extensions.min_pin_length);
    ASSERT_EQ(refused.exclude_credentials.size(), 1u);
}

TEST_F(PasskeyCeremony, RequestOptionsBecomeTheWindowsGetAssertionOptions) {
    const std::string held = registered();
    struct Case {
        const char* verification;  // nullptr: absent
        std::uint32_t expected;
    };
    // An absent verification gives 2 here, the same as "preferred". Registration gives 0 only when
    // the whole selection object is missing, and a request has no such object.
    const Case cases[] = {{nullptr, 2}, {"required", 1}, {"preferred", 2}, {"discouraged", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verification ? c.verification : "absent");
        json challenge = request_challenge();
        challenge["publicKey"]["allowCredentials"] = {
            {{"type", "public-key"}, {"id", held}, {"transports", {"internal"}}}};
        challenge["publicKey"]["timeout"] = 300000;
        // Erased first, so that the nullptr case tests a missing member whatever
        // request_challenge() puts there.
        challenge["publicKey"].erase("userVerification");
        if (c.verification) challenge["publicKey"]["userVerification"] = c.verification;
        ASSERT_TRUE(authenticate_passkey(challenge, kTestOrigin));
        const wa::RecordedGetAssertion call = *wa::last_get_assertion();
        EXPECT_EQ(call.user_verification, c.expected);
        EXPECT_EQ(call.version, 5u);
        EXPECT_EQ(call.timeout_ms, 60000u);
        EXPECT_EQ(call.authenticator_attachment, 0u);
        EXPECT_EQ(call.flags, 0u);
        // The allowed credential travels in `allow_credentials`, checked below, so the count of
        // the plain credential list stays 0 even though one credential was named.
        EXPECT_EQ(call.credential_list_size, 0u);
        EXPECT_FALSE(call.cancellation_id);
        EXPECT_EQ(call.cred_large_blob_operation, 0u);
        EXPECT_FALSE(call.u2f_app_id);
        EXPECT_TRUE(call.owner_window_alive);
        EXPECT_EQ(call.rp_id, "velmora.example");
        ASSERT_EQ(call.allow_credentials.size(), 1u);
        EXPECT_EQ(call.allow_credentials[0].transports, wa::kTransportInternal);
    }
    EXPECT_EQ(wa::live_owner_windows(), 0u);
}

TEST_F(PasskeyCeremony, TheAppIdExtensionGoesToWindowsAndItsUseComesBack) {
    registered();
    json challenge = request_challenge();
    // Three extensions are sent, and each is treated differently: the app id reaches Windows,
    // "uvm" leaves no trace in the answer, and "hmacGetSecret" comes back as a null member spelled
    // "hmac_get_secret".
    challenge["publicKey"]["extensions"] = {{"appid", "https://velmora.example/app-id.json"},
                                            {"uvm", true},
                                            {"hmacGetSecret", {{"salt1", "AAAA"}}}};
    PasskeyResult<json> asserted = authenticate_passkey(challenge, kTestOrigin);
    ASSERT_TRUE(asserted);
    const wa::RecordedGetAssertion call = *wa::last_get_assertion();
    EXPECT_EQ(call.u2f_app_id, "https://velmora.example/app-id.json");
    // Windows reports the use of the app id through a place the caller supplies. Without one, the
    // "appid" answer below would have no source.
    EXPECT_TRUE(call.u2f_app_id_used_given);
    // The credential was made for the relying party itself, so the app id was not used.
    EXPECT_EQ(asserted->at("extensions"), (json{{"appid", false}, {"hmac_get_secret", nullptr}}));
}

// The authenticator signs over a hash of these bytes, so the test compares the exact text and not
// parsed JSON: a blank or a different member order would be a different hash.
TEST_F(PasskeyCeremony, TheClientDataIsExactlyFourMembersInOrderWithoutBlanks) {
    ASSERT_TRUE(register_passkey(creation_challenge(), "https://velmora.example"));
    EXPECT_EQ(text_of(wa::last_make_credential()->client_data_json),
              R"({"type":"webauthn.create","challenge":"3q2-7w",)"
              R"("origin":"https://velmora.example/","tokenBinding":null})");
    // Another spelling of the same origin must give the same text: scheme and host in lower case,
    // the default port 443 dropped and the path "/" added. The assertion uses the credential
    // registered just above.
    ASSERT_TRUE(authenticate_passkey(request_challenge(), "HTTPS://Velmora.Example:443"));
    EXPECT_EQ(text_of(wa::last_get_assertion()->client_data_json),
              R"({"type":"webauthn.get","challenge":"yv66vg",)"
              R"("origin":"https://velmora.example/","tokenBinding":null})");
}

// The alphabet leaves out "+", "/" and "=", so standard base64 and padding both fail, as does an
// empty string. For example, "a+b=" is rejected at its second character.
bool is_unpadded_base64url(const json& value) {
    if (!value.is_string()) return false;
    const std::string text = value.get<std::string>();
    return !text.empty() && text.find_first_not_of(
                                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                "0123456789-_") == std::string::npos;
}

// nlohmann's default object type keeps its keys sorted, so the expected lists are alphabetical and
// say nothing about the order in which members were added.
std::vector<std::string> keys_of(const json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST_F(PasskeyCeremony, ResultsCarryTheirMembersWithUnpaddedBase64url) {
    // The bit 0x400 matches no transport known to the client and must come back as "unknown" after
    // the two named ones, not vanish.
    wa::set_reported_transport(wa::kTransportUsb | wa::kTransportInternal | 0x400);
    wa::set_reported_extensions(wa::MakeCredentialExtensionOutputs{2, true, 6});
    PasskeyResult<json> made = register_passkey(creation_challenge(), kTestOrigin);
    ASSERT_TRUE(made);
    EXPECT_EQ(keys_of(*made),
              (std::vector<std::string>{"extensions", "id", "rawId", "response", "type"}));
    EXPECT_EQ(made->at("type"), "public-key");
    EXPECT_EQ(made->at("id"), made->at("rawId"));
    EXPECT_TRUE(is_unpadded_base64url(made->at("id")));
    const json& response = made->at("response");
    EXPECT_EQ(keys_of(response),
              (std::vector<std::string>{"attestationObject", "clientDataJSON", "transports"}));
    EXPECT_TRUE(is_unpadded_base64url(response.at("attestationObject")));
    EXPECT_TRUE(is_unpadded_base64url(response.at("clientDataJSON")));
    EXPECT_EQ(response.at("transports"), (json{"usb", "internal", "unknown"}));
    EXPECT_EQ(made->at("extensions"),
              (json{{"credProtect", 2}, {"hmacSecret", true}, {"minPinLength", 6}}));

    wa::set_reported_transport(0);
    wa::set_reported_extensions(wa::MakeCredentialExtensionOutputs{});
    PasskeyResult<json> plain = register_passkey(creation_challenge(), kTestOrigin);
    ASSERT_TRUE(plain);
    // When no transport is reported, the member stays present as null. It is neither left out nor
    // turned into an empty list.
    EXPECT_TRUE(plain->at("response").at("transports").is_null());
    EXPECT_EQ(plain->at("extensions"), json::object());
    // The client's own answer to "credProps", only when the service asked for it.
    json asking = creation_challenge();
    asking["publicKey"]["extensions"] = {{"credProps", true}};
    // A resident key is required here so that the "rk" answer has a true value to report.
    asking["publicKey"]["authenticatorSelection"] = {{"requireResidentKey", true}};
    PasskeyResult<json> with_props = register_passkey(asking, kTestOrigin);
    ASSERT_TRUE(with_props);
    EXPECT_EQ(with_props->at("extensions"), (json{{"credProps", {{"rk", true}}}}));
    // Asking with false counts as not asking, so the answer has no "credProps" at all.
    asking["publicKey"]["extensions"] = {{"credProps", false}};
    PasskeyResult<json> declined = register_passkey(asking, kTestOrigin);
    ASSERT_TRUE(declined);
    EXPECT_EQ(declined->at("extensions"), json::object());

    PasskeyResult<json> asserted = authenticate_passkey(request_challenge(), kTestOrigin);
    ASSERT_TRUE(asserted);
    EXPECT_EQ(keys_of(*asserted),
              (std::vector<std::string>{"extensions", "id", "rawId", "response", "type"}));
    const json& proof = asserted->at("response");
    EXPECT_EQ(keys_of(proof), (std::vector<std::string>{"authenticatorData", "clientDataJSON",
                                                        "signature", "userHandle"}));
    for (const char* member : {"authenticatorData", "clientDataJSON", "signature"}) {
        EXPECT_TRUE(is_unpadded_base64url(proof.at(member))) << member;
    }
    // "AQIDBA" is base64url for 1, 2, 3, 4, the user id given at registration, so the handle leads
    // back to the same user.
    EXPECT_EQ(proof.at("userHandle"), "AQIDBA");
    EXPECT_EQ(asserted->at("type"), "public-key");
}

TEST_F(PasskeyCeremony, FailuresReadAsTheirDisplayTexts) {
    struct Case {
        const char* name;
        wa::UserAnswer answer;
        bool verification_available;
        const char* verification;
        const char* text;
    };
    // A required verification that is not available reads like a cancellation, even though the
    // user approved. The case without an answer must stay last: the timeout check after the loop
    // reads the last recorded assertion, which has to be that case's.
    const Case cases[] = {
        {"cancel", wa::UserAnswer::Cancels, true, "preferred",
         "operazione annullata sull'autenticatore"},
        {"no verification", wa::UserAnswer::Approves, false, "required",
         "operazione annullata sull'autenticatore"},
        {"other failure", wa::UserAnswer::Fails, true, "preferred",
         "errore dell'autenticatore: Internal"},
        {"no answer", wa::UserAnswer::NeverAnswers, true, "preferred",
         "errore dell'autenticatore: Internal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wa::reset_authenticator();
        wa::set_user_answer(c.answer);
        wa::set_user_verification_available(c.verification_available);
        json creation = creation_challenge();
        creation["publicKey"]["authenticatorSelection"] = {{"userVerification", c.verification}};
        json request = request_challenge();
        request["publicKey"]["userVerification"] = c.verification;
        const PasskeyResult<json> made = register_passkey(creation, kTestOrigin);
        const PasskeyResult<json> asserted = authenticate_passkey(request, kTestOrigin);
        ASSERT_FALSE(made);
        ASSERT_FALSE(asserted);
        EXPECT_EQ(passkey_error_text(made.error()), c.text);
        EXPECT_EQ(passkey_error_text(asserted.error()), c.text);
        // Registration has just failed, so no credential is held here either, yet the fault is
        // Other. An empty authenticator alone must not turn a user's refusal into
        // NoCredentialHere.
        EXPECT_EQ(asserted.error().fault, PasskeyFault::Other);
        EXPECT_EQ(wa::live_owner_windows(), 0u);
    }
    // The user who never answered was given the whole 60 s.
    EXPECT_EQ(wa::last_get_assertion()->timeout_ms, 60000u);
    // Without a credential of the service here, the failure says so beside its text.
    wa::reset_authenticator();
    const PasskeyResult<json> none_here = authenticate_passkey(request_challenge(), kTestOrigin);
    ASSERT_FALSE(none_here);
    EXPECT_EQ(passkey_error_text(none_here.error()), "errore dell'autenticatore: Internal");
    // The text is the same as for other failures, so only `fault` lets a caller tell that there is
    // no credential here.
    EXPECT_EQ(none_here.error().fault, PasskeyFault::NoCredentialHere);
}

TEST_F(PasskeyCeremony, ChallengesThatCannotBeReadOrDoNotFitTheOriginCallNoAuthenticator) {
    struct Case {
        const char* name;
        bool creation;
        json challenge;
        const char* origin;
        const char* text_start;
    };
    // Works on its own copy, so the cases do not affect each other. A null value removes the
    // member instead of storing null: for "/publicKey/rpId" the parent is "/publicKey", from which
    // "rpId" is erased.
    auto edited = [](json challenge, const json::json_pointer& at, const json& value) {
        if (value.is_null()) {
            challenge[at.parent_pointer()].erase(at.back());
        } else {
            challenge[at] = value;
        }
        return challenge;
    };
    const std::string invalid = "sfida WebAuthn non valida: ";
    json with_mediation = request_challenge();
    with_mediation["mediation"] = "silent";
    // Two ids are suffixes of the host "velmora.example" and still must fail: "example" is a bare
    // top label, and "ra.example" begins in the middle of a label. Matching by plain string ending
    // would accept both.
    const Case cases[] = {
        {"a string", true, json("sfida"), "https://velmora.example",
         "challenge: invalid type: a string, expected an object"},
        {"no publicKey", true, json::object(), "https://velmora.example",
         "challenge: missing field"},
        {"bad base64url", true,
         edited(creation_challenge(), "/publicKey/challenge"_json_pointer, "a+b="),
         "https://velmora.example", "publicKey.challenge: invalid base64url"},
        {"empty challenge", true,
         edited(creation_challenge(), "/publicKey/challenge"_json_pointer, ""),
         "https://velmora.example", "empty challenge"},
        {"foreign rp", true,
         edited(creation_challenge(), "/publicKey/rp/id"_json_pointer, "other.example"),
         "https://velmora.example", "relying party id"},
        {"top label", true,
         edited(creation_challenge(), "/publicKey/rp/id"_json_pointer, "example"),
         "https://velmora.example", "relying party id"},
        {"relative origin", true, creation_challenge(), "velmora.example",
         "relative URL without a base"},
        {"mediation other", false, with_mediation, "https://velmora.example",
         "challenge.mediation: unknown variant"},
        {"foreign rpId", false,
         edited(request_challenge(), "/publicKey/rpId"_json_pointer, "evil.example"),
         "https://velmora.example", "relying party id"},
        {"suffix not a label", false,
         edited(request_challenge(), "/publicKey/rpId"_json_pointer, "ra.example"),
         "https://velmora.example", "relying party id"},
        {"no rpId", false, edited(request_challenge(), "/publicKey/rpId"_json_pointer, nullptr),
         "https://velmora.example", "publicKey: missing field `rpId`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wa::reset_authenticator();
        const PasskeyResult<json> result = c.creation ? register_passkey(c.challenge, c.origin)
                                                      : authenticate_passkey(c.challenge, c.origin);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, PasskeyErrorKind::InvalidChallenge);
        const std::string text = passkey_error_text(result.error());
        // Only the start is compared, so any detail that follows it is not pinned by the table.
        EXPECT_TRUE(text.starts_with(invalid + c.text_start)) << text;
        // The expected fault is derived from the text in the table, so rewording that entry also
        // changes which fault is expected. The string_view makes this compare characters, not
        // pointers.
        const bool foreign = std::string_view(c.text_start) == "relying party id";
        EXPECT_EQ(result.error().fault,
                  foreign ? PasskeyFault::RelyingPartyMismatch : PasskeyFault::Other);
        // Nothing was recorded since the reset, which shows that the challenge was refused before
        // any authenticator call.
        EXPECT_FALSE(wa::last_make_credential() || wa::last_get_assertion());
    }
}

TEST_F(PasskeyCeremony, MediationIsReadOnlyWhenAbsentOrConditional) {
    // One registration serves all three assertions below; without it they would fail for want of a
    // credential, whatever their mediation or origin.
    registered();
    json conditional = request_challenge();
    conditional["mediation"] = "conditional";
    EXPECT_TRUE(authenticate_passkey(request_challenge(), kTestOrigin));
    EXPECT_TRUE(authenticate_passkey(conditional, kTestOrigin));
    // A parent domain of the origin's host may be the relying party.
    json parent = request_challenge();
    parent["publicKey"]["rpId"] = "velmora.example";
    EXPECT_TRUE(authenticate_passkey(parent, "https://login.velmora.example"));
}

}  // namespace
}  // namespace velmora::cp_client::passkey_ceremony_test
