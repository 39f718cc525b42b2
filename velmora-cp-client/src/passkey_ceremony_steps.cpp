/*
 * Holds the checks and conversions around a WebAuthn call. ceremony_origin decides whether the
 * call may go ahead, client_data_json builds the bytes whose hash the authenticator signs, and the
 * rest translates credentials, failures and transports between this code and the platform.
 */
#include "passkey_ceremony_steps.hpp"

#include <array>

#include "base64url.hpp"

namespace velmora::cp_client {

namespace {

// Preferred or discouraged verification passes without asking the platform. A query that fails is
// reported as its own failure, apart from the answer that no such authenticator is available.
PasskeyResult<void> user_verification_check(std::uint32_t user_verification) {
    if (user_verification != webauthn::kUserVerificationRequired) return {};
    bool available = false;
    const webauthn::Hresult asked =
        webauthn::WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable(&available);
    if (asked != webauthn::kSOk) {
        return std::unexpected(authenticator_error(webauthn::failure_of(asked)));
    }
    if (!available) {
        return std::unexpected(authenticator_error(webauthn::Failure::UserVerificationRequired));
    }
    return {};
}

}  // namespace

PasskeyResult<PasskeyOrigin> ceremony_origin(std::string_view origin, std::string_view rp_id,
                                             std::span<const std::uint8_t> challenge,
                                             std::uint32_t user_verification) {
    // The host must be parsed before the relying party id can be compared with it. The platform
    // query comes last, so it isn't made for a challenge that is already refused.
    PasskeyResult<PasskeyOrigin> parsed = parse_passkey_origin(origin);
    if (!parsed) return parsed;
    if (!rp_id_allowed(rp_id, parsed->host)) {
        return std::unexpected(PasskeyError{
            PasskeyErrorKind::InvalidChallenge,
            "relying party id `" + std::string(rp_id) + "` does not belong to the origin",
            PasskeyFault::RelyingPartyMismatch});
    }
    if (challenge.empty()) {
        return std::unexpected(PasskeyError{PasskeyErrorKind::InvalidChallenge, "empty challenge"});
    }
    if (PasskeyResult<void> verification = user_verification_check(user_verification);
        !verification) {
        return std::unexpected(verification.error());
    }
    return parsed;
}

// type and origin go through dump(), which adds quotes and escapes. The challenge is inserted
// directly, since base64url has no character that JSON must escape: bytes 1, 2, 3 appear as
// "challenge":"AQID".
std::vector<std::uint8_t> client_data_json(std::string_view type,
                                           std::span<const std::uint8_t> challenge,
                                           std::string_view origin) {
    // Written by hand: the members' order is part of what the relying party checks.
    const std::string text = R"({"type":)" + nlohmann::json(type).dump() + R"(,"challenge":")" +
                             base64url_encode(challenge) + R"(","origin":)" +
                             nlohmann::json(origin).dump() + R"(,"tokenBinding":null})";
    return {text.begin(), text.end()};
}

PasskeyError authenticator_error(webauthn::Failure failure) {
    // Both cases share one kind with empty text, so by this error a missing user-verifying
    // authenticator looks the same to the caller as a cancelled prompt.
    if (failure == webauthn::Failure::Cancelled ||
        failure == webauthn::Failure::UserVerificationRequired) {
        return {PasskeyErrorKind::AuthenticatorCancelled, {}};
    }
    return {PasskeyErrorKind::AuthenticatorFailure, std::string(webauthn::failure_name(failure))};
}

std::vector<webauthn::CredentialEx> windows_credentials(
    std::span<const CredentialDescriptor> descriptors) {
    std::vector<webauthn::CredentialEx> out;
    for (const CredentialDescriptor& descriptor : descriptors) {
        // The type is set to public key for each entry, whatever descriptor.type holds.
        out.push_back({descriptor.id, webauthn::kCredentialTypePublicKey, descriptor.transports});
    }
    return out;
}

nlohmann::json transport_names(std::uint32_t transports) {
    if (transports == 0) return nullptr;
    struct Named {
        std::uint32_t bit;
        std::string_view name;
    };
    constexpr std::array<Named, 6> kNames = {{{webauthn::kTransportUsb, "usb"},
                                              {webauthn::kTransportNfc, "nfc"},
                                              {webauthn::kTransportBle, "ble"},
                                              {webauthn::kTransportInternal, "internal"},
                                              {webauthn::kTransportHybrid, "hybrid"},
                                              {webauthn::kTransportTest, "test"}}};
    nlohmann::json names = nlohmann::json::array();
    // known gathers the bits that have a name, so leftovers can be detected after the loop. USB
    // plus one unlisted bit gives ["usb", "unknown"], and several unlisted bits still add a single
    // "unknown".
    std::uint32_t known = 0;
    for (const Named& named : kNames) {
        known |= named.bit;
        if ((transports & named.bit) != 0) names.push_back(named.name);
    }
    if ((transports & ~known) != 0) names.push_back("unknown");
    return names;
}

}  // namespace velmora::cp_client
