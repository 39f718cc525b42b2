/*
 * Tests the software authenticator from both sides: as an application that makes calls, and as a
 * relying party that decodes the attestation, checks the signature and follows the counter. The
 * fixture resets the shared authenticator around each test and wraps the two calls in make and
 * get, which supply a live owner window and valid client data. Most tests script the user through
 * the controls; one hands the answer to an application prompt instead. Results that come back
 * through an out pointer are freed by the test that asked for them.
 */
#include <cbor.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>
#include <velmora/webauthn/authenticator_controls.hpp>
#include <velmora/webauthn/credential_export.hpp>
#include <velmora/webauthn/failure_name.hpp>
#include <velmora/webauthn/user_prompt.hpp>
#include <velmora/webauthn/webauthn.hpp>

namespace velmora::webauthn::webauthn_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Computes the hash with libsodium directly, so the expected values don't come from the
// authenticator's own helper.
Bytes sha256(const Bytes& bytes) {
    Bytes digest(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return digest;
}

// The value under a text key of a decoded CBOR map, or null.
cbor_item_t* map_value(cbor_item_t* map, std::string_view key) {
    cbor_pair* pairs = cbor_map_handle(map);
    for (std::size_t i = 0; i < cbor_map_size(map); ++i) {
        if (!cbor_isa_string(pairs[i].key)) continue;
        // CBOR strings carry a length and no terminating null, so the view needs both.
        const std::string_view name(reinterpret_cast<const char*>(cbor_string_handle(pairs[i].key)),
                                    cbor_string_length(pairs[i].key));
        // Gives the map's own value without taking a reference: it lives as long as the map does,
        // and the caller must not release it.
        if (name == key) return pairs[i].value;
    }
    return nullptr;
}

Bytes bytestring(cbor_item_t* item) {
    // Copies the bytes, so the result outlives the CBOR item.
    return {cbor_bytestring_handle(item),
            cbor_bytestring_handle(item) + cbor_bytestring_length(item)};
}

// A made credential as a relying party reads it from the attestation object.
struct Registered {
    std::string format;
    Bytes auth_data;
    Bytes credential_id;
    Bytes public_key;  // the COSE key's x
    std::uint8_t flags = 0;
};

// Decodes in two stages: the outer CBOR map first, then the binary authenticator data inside it,
// whose tail is a CBOR map again, the public key. It expects an attested credential to be there,
// so the data of an assertion, which ends after 37 bytes, can't be read with it.
Registered read_attestation_object(const Bytes& object) {
    cbor_load_result loaded{};
    cbor_item_t* root = cbor_load(object.data(), object.size(), &loaded);
    EXPECT_NE(root, nullptr);
    // The whole input must be one CBOR item: bytes left over after the map would make the two
    // sizes differ.
    EXPECT_EQ(loaded.read, object.size());
    Registered out;
    cbor_item_t* format = map_value(root, "fmt");
    out.format.assign(reinterpret_cast<const char*>(cbor_string_handle(format)),
                      cbor_string_length(format));
    // A "none" attestation carries an empty statement, as there is nothing to prove about the
    // device.
    EXPECT_EQ(cbor_map_size(map_value(root, "attStmt")), 0u);
    out.auth_data = bytestring(map_value(root, "authData"));
    // Releases the map and the items in it; format and auth_data were copied out above and stay
    // valid.
    cbor_decref(&root);

    const Bytes& data = out.auth_data;
    // The flags follow the 32-byte hash of the relying party id. After them come the 4-byte
    // counter at 33, the 16-byte AAGUID at 37, the id length at 53 and the id at 55.
    out.flags = data[32];
    // The length is big-endian: the bytes 0x00 and 0x10 give 16, so the id takes up 55 to 70 and
    // the key starts at 71.
    const std::size_t id_length = (std::size_t{data[53]} << 8) | data[54];
    out.credential_id.assign(data.begin() + 55, data.begin() + 55 + static_cast<long>(id_length));
    const std::size_t key_at = 55 + id_length;
    cbor_item_t* key = cbor_load(data.data() + key_at, data.size() - key_at, &loaded);
    // The key must end exactly where the authenticator data ends; no extension data is expected
    // after it.
    EXPECT_EQ(key_at + loaded.read, data.size());
    // The pairs are read by position and their keys aren't looked at, so the encoder has to keep
    // the canonical order for these checks to hold.
    cbor_pair* pairs = cbor_map_handle(key);
    EXPECT_EQ(cbor_map_size(key), 4u);
    // kty 1 (OKP), alg -8, crv 6 (Ed25519), in canonical order.
    EXPECT_EQ(cbor_get_int(pairs[0].value), 1u);
    // CBOR stores a negative number n as -1 - n, so the stored 7 stands for -8, which is EdDSA.
    EXPECT_TRUE(cbor_isa_negint(pairs[1].value));
    EXPECT_EQ(cbor_get_int(pairs[1].value), 7u);
    EXPECT_EQ(cbor_get_int(pairs[2].value), 6u);
    out.public_key = bytestring(pairs[3].value);
    cbor_decref(&key);
    return out;
}

class SoftwareAuthenticator : public ::testing::Test {
  protected:
    // The authenticator is shared by the whole process, so credentials and settings of an earlier
    // test would otherwise show up here. The reset also installs the controlled device, so a test
    // starts with a user who approves.
    void SetUp() override { reset_authenticator(); }
    void TearDown() override { reset_authenticator(); }

    // Registers for rp_id with fixed user data and gives back the raw result, so tests can check
    // refusals too. On success the caller frees what out points at.
    Hresult make(std::string_view rp_id, CredentialAttestation** out,
                 std::span<const CredentialEx> exclude = {}) {
        const RpEntityInformation rp{rp_id, "Velmora"};
        const UserEntityInformation user{user_id_, "mario@example.com", "Mario"};
        // ES256 (-7) comes first and EdDSA (-8) second, so a success also shows that the
        // authenticator looks past an algorithm it doesn't support.
        const CoseCredentialParameter parameters[] = {{kCredentialTypePublicKey, -7},
                                                      {kCredentialTypePublicKey, -8}};
        const ClientData client_data{client_data_, kHashAlgorithmSha256};
        AuthenticatorMakeCredentialOptions options;
        options.timeout_ms = 60000;
        options.exclude_credential_list = exclude;
        OwnerWindow* window = create_owner_window();
        const Hresult result = WebAuthNAuthenticatorMakeCredential(window, rp, user, parameters,
                                                                   client_data, options, out);
        // Destroyed whatever the result was, so live_owner_windows is back at zero after each
        // call.
        destroy_owner_window(window);
        return result;
    }

    // Signs in for rp_id; with the default empty allow list, any credential held for it may
    // answer. The app id and its output flag are passed on just as given.
    Hresult get(std::string_view rp_id, Assertion** out, std::span<const CredentialEx> allow = {},
                std::optional<std::string_view> app_id = {}, bool* app_id_used = nullptr) {
        const ClientData client_data{client_data_, kHashAlgorithmSha256};
        AuthenticatorGetAssertionOptions options;
        options.timeout_ms = 60000;
        options.allow_credential_list = allow;
        options.u2f_app_id = app_id;
        options.u2f_app_id_used = app_id_used;
        OwnerWindow* window = create_owner_window();
        const Hresult result =
            WebAuthNAuthenticatorGetAssertion(window, rp_id, client_data, options, out);
        destroy_owner_window(window);
        return result;
    }

    Bytes user_id_ = {1, 2, 3, 4};
    // Used for registrations as well, although it says webauthn.get: the authenticator hashes
    // these bytes and doesn't read them.
    Bytes client_data_ = bytes_of(R"({"type":"webauthn.get","challenge":"AQI"})");
};

TEST_F(SoftwareAuthenticator, MakesANoneAttestedEd25519CredentialThatLaterAssertionsProve) {
    CredentialAttestation* attestation = nullptr;
    ASSERT_EQ(make("example.com", &attestation), kSOk);
    // From here on the checks use what a relying party would get, and compare it with the separate
    // fields of the attestation.
    const Registered registered = read_attestation_object(attestation->attestation_object);
    EXPECT_EQ(registered.format, "none");
    EXPECT_EQ(attestation->format_type, "none");
    EXPECT_EQ(registered.auth_data, attestation->authenticator_data);
    EXPECT_EQ(Bytes(registered.auth_data.begin(), registered.auth_data.begin() + 32),
              sha256(bytes_of("example.com")));
    // 0x01 for present, 0x04 for verified and 0x40 for an attested credential add up to 0x45.
    EXPECT_EQ(registered.flags, 0x45);  // user present, verified, attested credential
    EXPECT_EQ(registered.credential_id, attestation->credential_id);
    EXPECT_EQ(attestation->used_transport, kTransportInternal);
    WebAuthNFreeCredentialAttestation(attestation);

    const CredentialEx allow[] = {{registered.credential_id, kCredentialTypePublicKey, 0}};
    // Two rounds show that the counter moves: a fresh credential reports 1 at its first assertion
    // and 2 at its second.
    for (std::uint8_t counter = 1; counter <= 2; ++counter) {
        Assertion* assertion = nullptr;
        ASSERT_EQ(get("example.com", &assertion, allow), kSOk);
        const Bytes& data = assertion->authenticator_data;
        // 32 bytes of hash, 1 of flags and 4 of counter; an assertion carries no credential data,
        // so nothing follows.
        ASSERT_EQ(data.size(), 37u);
        EXPECT_EQ(Bytes(data.begin(), data.begin() + 32), sha256(bytes_of("example.com")));
        // The same flags as at registration without 0x40, since no attested credential is
        // included.
        EXPECT_EQ(data[32], 0x05);
        // The counter is big-endian, so its low byte comes last.
        EXPECT_EQ(Bytes(data.begin() + 33, data.end()), (Bytes{0, 0, 0, counter}));
        Bytes signed_bytes = data;
        const Bytes client_hash = sha256(client_data_);
        signed_bytes.insert(signed_bytes.end(), client_hash.begin(), client_hash.end());
        EXPECT_EQ(crypto_sign_verify_detached(assertion->signature.data(), signed_bytes.data(),
                                              signed_bytes.size(), registered.public_key.data()),
                  0);
        // One flipped bit in the client data hash must break the signature; this shows that the
        // check above could have failed.
        signed_bytes.back() ^= 1;
        EXPECT_NE(crypto_sign_verify_detached(assertion->signature.data(), signed_bytes.data(),
                                              signed_bytes.size(), registered.public_key.data()),
                  0);
        EXPECT_EQ(assertion->credential_id, registered.credential_id);
        // The user id given at registration comes back, which lets a relying party find the
        // account from the assertion.
        EXPECT_EQ(assertion->user_id, user_id_);
        WebAuthNFreeAssertion(assertion);
    }
    EXPECT_EQ(live_owner_windows(), 0u);
}

TEST_F(SoftwareAuthenticator, RefusesWhatTheRelyingPartyRulesOut) {
    CredentialAttestation* attestation = nullptr;
    ASSERT_EQ(make("example.com", &attestation), kSOk);
    // Copied before the free below, because the allow and exclude entries just view these bytes.
    const Bytes id = attestation->credential_id;
    WebAuthNFreeCredentialAttestation(attestation);
    const CredentialEx held[] = {{id, kCredentialTypePublicKey, 0}};

    CredentialAttestation* again = nullptr;
    // Listing the held credential as excluded for its own relying party refuses a second
    // registration.
    EXPECT_EQ(make("example.com", &again, held), kNteExists);
    EXPECT_EQ(again, nullptr);
    Assertion* assertion = nullptr;
    // The id is right but the relying party isn't: a credential answers just for the one it was
    // made for.
    EXPECT_EQ(get("other.example", &assertion, held), kNteNotFound);
    const Bytes unknown = {9, 9, 9};
    const CredentialEx not_held[] = {{unknown, kCredentialTypePublicKey, 0}};
    // Here the relying party is right and the id unknown. A list that isn't empty limits the
    // search, so the held credential isn't used in its place.
    EXPECT_EQ(get("example.com", &assertion, not_held), kNteNotFound);
    EXPECT_EQ(assertion, nullptr);
    // The refused registration added nothing.
    EXPECT_EQ(credential_count(), 1u);
}

TEST_F(SoftwareAuthenticator, ACredentialOfTheLegacyAppIdAnswersForItAndSaysSo) {
    CredentialAttestation* attestation = nullptr;
    ASSERT_EQ(make("https://example.com/app-id.json", &attestation), kSOk);
    WebAuthNFreeCredentialAttestation(attestation);
    Assertion* assertion = nullptr;
    bool used = false;
    // Nothing is held for example.com, so the search falls back to the app id. Without a
    // credential for either one the call would return kNteNotFound.
    ASSERT_EQ(get("example.com", &assertion, {}, "https://example.com/app-id.json", &used), kSOk);
    EXPECT_TRUE(used);
    // The hash has to be that of the app id, not of the rp id that was passed: a relying party
    // picks the expected hash by the used flag.
    EXPECT_EQ(
        Bytes(assertion->authenticator_data.begin(), assertion->authenticator_data.begin() + 32),
        sha256(bytes_of("https://example.com/app-id.json")));
    WebAuthNFreeAssertion(assertion);
}

TEST_F(SoftwareAuthenticator, TheApplicationsUserConfirmsInThePromptOnlyCallsFoundValid) {
    struct Asked {
        PromptCeremony ceremony;
        std::string rp_id;
        std::chrono::milliseconds timeout;
    };
    std::vector<Asked> asked;
    PromptAnswer next = PromptAnswer::Confirmed;
    // Removes the prompt also when an ASSERT leaves the test early. It is declared after asked and
    // next, so it is destroyed before them, and the prompt that refers to them is gone by then.
    struct PromptGuard {
        ~PromptGuard() { set_user_prompt({}); }
    } guard;
    set_user_prompt([&](const PromptRequest& request) {
        // The request's rp_id is a view, so it is copied for the checks made after the call.
        asked.push_back({request.ceremony, std::string(request.rp_id), request.timeout});
        return next;
    });
    // SetUp installed the controlled device, so the switch has to be made here. For the rest of
    // the test no control may be called, not even credential_count, as that would put the
    // controlled device back.
    answer_through_user_prompt();

    CredentialAttestation* attestation = nullptr;
    ASSERT_EQ(make("example.com", &attestation), kSOk);
    EXPECT_EQ(read_attestation_object(attestation->attestation_object).flags, 0x45);
    const Bytes id = attestation->credential_id;
    WebAuthNFreeCredentialAttestation(attestation);
    const CredentialEx held[] = {{id, kCredentialTypePublicKey, 0}};
    Assertion* assertion = nullptr;
    ASSERT_EQ(get("example.com", &assertion, held), kSOk);
    EXPECT_EQ(assertion->authenticator_data[32], 0x05);  // present and verified
    WebAuthNFreeAssertion(assertion);
    // Cleared after the free, so that the null check further down shows that the failed calls
    // didn't write to it.
    assertion = nullptr;
    // One dialog for each of the two calls, in the order they were made.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].ceremony, PromptCeremony::Registration);
    EXPECT_EQ(asked[1].ceremony, PromptCeremony::Assertion);
    EXPECT_EQ(asked[1].rp_id, "example.com");
    EXPECT_EQ(asked[1].timeout, std::chrono::milliseconds(60000));

    // What the authenticator refuses itself never reaches the user.
    CredentialAttestation* again = nullptr;
    EXPECT_EQ(make("example.com", &again, held), kNteExists);
    EXPECT_EQ(get("other.example", &assertion, held), kNteNotFound);
    // Still two: neither refusal opened a dialog.
    EXPECT_EQ(asked.size(), 2u);

    // The prompt refers to next, so changing it here changes the following answer without setting
    // a new prompt.
    next = PromptAnswer::Cancelled;
    EXPECT_EQ(get("example.com", &assertion, held), kNteUserCancelled);
    next = PromptAnswer::TimedOut;
    EXPECT_EQ(get("example.com", &assertion, held), kTimeout);
    EXPECT_EQ(assertion, nullptr);
    // A cancelled or timed-out call did reach the user, unlike the two refusals before, so the
    // count goes from 2 to 4.
    EXPECT_EQ(asked.size(), 4u);
    // Nobody to ask: nobody confirmed.
    set_user_prompt({});
    // With no prompt set, the call counts as cancelled instead of approved, and nothing is added
    // to asked.
    EXPECT_EQ(get("example.com", &assertion, held), kNteUserCancelled);
    EXPECT_EQ(asked.size(), 4u);
}

TEST_F(SoftwareAuthenticator, TheUsersAnswerDecidesBothCallsAndEachCallIsRecorded) {
    struct Case {
        UserAnswer answer;
        Hresult result;
        Failure failure;
    };
    // A time-out keeps its own result code but shares the failure Internal with a failing device;
    // just the cancel has a failure of its own.
    const Case cases[] = {
        {UserAnswer::Cancels, kNteUserCancelled, Failure::Cancelled},
        {UserAnswer::Fails, kEFail, Failure::Internal},
        {UserAnswer::NeverAnswers, kTimeout, Failure::Internal},
    };
    for (const Case& c : cases) {
        // Also drops the records of the round before, so the checks below can't pass on an old
        // one.
        reset_authenticator();
        set_user_answer(c.answer);
        CredentialAttestation* attestation = nullptr;
        EXPECT_EQ(make("example.com", &attestation), c.result);
        EXPECT_EQ(attestation, nullptr);
        Assertion* assertion = nullptr;
        // No credential is held here, yet the user's answer comes back and not kNteNotFound, since
        // it is looked at before the search.
        EXPECT_EQ(get("example.com", &assertion), c.result);
        EXPECT_EQ(failure_of(c.result), c.failure);
        // The call failed and was recorded all the same; the ASSERT guards the access to the
        // optional that follows.
        ASSERT_TRUE(last_make_credential());
        EXPECT_EQ(last_make_credential()->timeout_ms, 60000u);
        // The window is destroyed by now, so true shows that the state was taken during the call.
        EXPECT_TRUE(last_make_credential()->owner_window_alive);
        ASSERT_TRUE(last_get_assertion());
        EXPECT_EQ(last_get_assertion()->timeout_ms, 60000u);
        EXPECT_EQ(credential_count(), 0u);
    }
    EXPECT_EQ(failure_name(Failure::Cancelled), "Cancelled");
    EXPECT_EQ(failure_name(Failure::UserVerificationRequired), "UserVerificationRequired");
    EXPECT_EQ(failure_name(Failure::Internal), "Internal");
}

TEST_F(SoftwareAuthenticator, ACallWithoutALiveOwnerWindowOrWithAnotherHashIsRefused) {
    const RpEntityInformation rp{"example.com", "Velmora"};
    const UserEntityInformation user{user_id_, "mario", "Mario"};
    const CoseCredentialParameter parameters[] = {{kCredentialTypePublicKey, -8}};
    CredentialAttestation* attestation = nullptr;
    const AuthenticatorMakeCredentialOptions options;
    // Leaves a handle that was valid once. Passing it on is fine, as handles are compared by
    // address and not followed.
    OwnerWindow* removed = create_owner_window();
    destroy_owner_window(removed);
    EXPECT_EQ(WebAuthNAuthenticatorMakeCredential(nullptr, rp, user, parameters,
                                                  {client_data_, kHashAlgorithmSha256}, options,
                                                  &attestation),
              kEInvalidArg);
    EXPECT_EQ(WebAuthNAuthenticatorMakeCredential(removed, rp, user, parameters,
                                                  {client_data_, kHashAlgorithmSha256}, options,
                                                  &attestation),
              kEInvalidArg);
    // The remaining cases need a live window: without one they would stop at the window check, and
    // a wrong hash would give the same kEInvalidArg for another reason.
    OwnerWindow* window = create_owner_window();
    EXPECT_EQ(WebAuthNAuthenticatorMakeCredential(window, rp, user, parameters,
                                                  {client_data_, "SHA-1"}, options, &attestation),
              kEInvalidArg);
    // With valid arguments the missing EdDSA offer is what remains to refuse, and it has a code of
    // its own.
    const CoseCredentialParameter only_es256[] = {{kCredentialTypePublicKey, -7}};
    EXPECT_EQ(WebAuthNAuthenticatorMakeCredential(window, rp, user, only_es256,
                                                  {client_data_, kHashAlgorithmSha256}, options,
                                                  &attestation),
              kNteNotSupported);
    destroy_owner_window(window);
    EXPECT_EQ(attestation, nullptr);
}

TEST_F(SoftwareAuthenticator, ReportsTheTransportsExtensionsAndVerificationItIsSetTo) {
    // Transports are bits, so two can be reported at once, and the value must come back unchanged.
    set_reported_transport(kTransportUsb | kTransportNfc);
    const MakeCredentialExtensionOutputs outputs{2, true, 6};
    // These outputs differ from what the empty request in make asks for, so finding them in the
    // attestation shows that they replaced the default.
    set_reported_extensions(outputs);
    set_user_verification_available(false);
    // Starts as true, so that false below must have been written by the call.
    bool available = true;
    ASSERT_EQ(WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable(&available), kSOk);
    EXPECT_FALSE(available);
    CredentialAttestation* attestation = nullptr;
    ASSERT_EQ(make("example.com", &attestation), kSOk);
    EXPECT_EQ(attestation->used_transport, kTransportUsb | kTransportNfc);
    EXPECT_EQ(attestation->extensions, outputs);
    // 0x01 for present and 0x40 for the attested credential; the 0x04 of verification is missing.
    // The registration itself still succeeds.
    EXPECT_EQ(attestation->authenticator_data[32], 0x41);  // present, not verified
    WebAuthNFreeCredentialAttestation(attestation);
}

TEST_F(SoftwareAuthenticator, ExportedCredentialsComeBackWithTheirCounterAndNoDouble) {
    CredentialAttestation* attestation = nullptr;
    ASSERT_EQ(make("example.com", &attestation), kSOk);
    const Bytes id = attestation->credential_id;
    WebAuthNFreeCredentialAttestation(attestation);
    const CredentialEx allow[] = {{id, kCredentialTypePublicKey, 0}};
    Assertion* assertion = nullptr;
    // One assertion before the export brings the counter to 1, so the export carries a value other
    // than that of a fresh credential.
    ASSERT_EQ(get("example.com", &assertion, allow), kSOk);
    WebAuthNFreeAssertion(assertion);
    const Bytes exported = export_credentials();

    // Nothing at all, the first four bytes, and everything but the last byte: each cut must be
    // refused as incomplete.
    for (std::size_t cut : {std::size_t{0}, std::size_t{4}, exported.size() - 1}) {
        EXPECT_FALSE(import_credentials(std::span(exported).first(cut))) << cut;
    }
    // One byte too many is refused as well: the import must use up its input exactly.
    Bytes longer = exported;
    longer.push_back(0);
    EXPECT_FALSE(import_credentials(longer));
    // The refused imports neither added to the held credentials nor removed them.
    EXPECT_EQ(credential_count(), 1u);

    // Forgets the credential, so the next assertion can succeed just through the import.
    reset_authenticator();
    ASSERT_TRUE(import_credentials(exported));
    // The second import of the same bytes also reports success but adds no double, as the count of
    // 1 shows.
    ASSERT_TRUE(import_credentials(exported));
    EXPECT_EQ(credential_count(), 1u);
    ASSERT_EQ(get("example.com", &assertion, allow), kSOk);
    // The counter goes on from the exported 1 to 2. Starting again at 1 would look to a relying
    // party like a cloned authenticator.
    EXPECT_EQ(Bytes(assertion->authenticator_data.begin() + 33, assertion->authenticator_data.end()),
              (Bytes{0, 0, 0, 2}));
    WebAuthNFreeAssertion(assertion);
}

}  // namespace
}  // namespace velmora::webauthn::webauthn_test
