#include <sodium.h>

#include <algorithm>
#include <velmora/webauthn/webauthn.hpp>

#include "authenticator_data.hpp"
#include "authenticator_state.hpp"

namespace velmora::webauthn {
namespace {

using detail::AuthenticatorState;
using detail::StoredCredential;

constexpr std::size_t kCredentialIdBytes = 16;

RecordedMakeCredential record(OwnerWindow* window, const RpEntityInformation& rp,
                              const UserEntityInformation& user,
                              std::span<const CoseCredentialParameter> parameters,
                              const ClientData& client_data,
                              const AuthenticatorMakeCredentialOptions& options) {
    RecordedMakeCredential out;
    out.owner_window_alive = owner_window_alive(window);
    out.rp_id = rp.id;
    out.rp_name = rp.name;
    out.user_id.assign(user.id.begin(), user.id.end());
    out.user_name = user.name;
    out.user_display_name = user.display_name;
    for (const CoseCredentialParameter& parameter : parameters) {
        out.parameters.push_back({parameter.credential_type == kCredentialTypePublicKey
                                      ? kCredentialTypePublicKey
                                      : std::string_view("other"),
                                  parameter.algorithm});
    }
    out.client_data_json.assign(client_data.client_data_json.begin(),
                                client_data.client_data_json.end());
    out.hash_algorithm = client_data.hash_algorithm;
    out.version = options.version;
    out.timeout_ms = options.timeout_ms;
    out.credential_list_size = options.credential_list.size();
    out.extensions = options.extensions;
    out.authenticator_attachment = options.authenticator_attachment;
    out.require_resident_key = options.require_resident_key;
    out.user_verification = options.user_verification;
    out.attestation_conveyance = options.attestation_conveyance;
    out.flags = options.flags;
    out.cancellation_id = options.cancellation_id.has_value();
    out.exclude_credentials = detail::recorded_credentials(options.exclude_credential_list);
    out.enterprise_attestation = options.enterprise_attestation;
    out.large_blob_support = options.large_blob_support;
    out.prefer_resident_key = options.prefer_resident_key;
    return out;
}

bool offers_eddsa(std::span<const CoseCredentialParameter> parameters) {
    return std::ranges::any_of(parameters, [](const CoseCredentialParameter& parameter) {
        return parameter.credential_type == kCredentialTypePublicKey &&
               parameter.algorithm == kCoseAlgorithmEdDsa;
    });
}

bool holds_excluded(const AuthenticatorState& state, std::string_view rp_id,
                    std::span<const CredentialEx> excluded) {
    return std::ranges::any_of(excluded, [&](const CredentialEx& credential) {
        return std::ranges::any_of(state.credentials, [&](const StoredCredential& held) {
            return held.rp_id == rp_id && std::ranges::equal(held.id, credential.id);
        });
    });
}

// Each requested extension reported as granted.
MakeCredentialExtensionOutputs granted(const MakeCredentialExtensions& requested) {
    MakeCredentialExtensionOutputs out;
    if (requested.cred_protect) out.cred_protect = requested.cred_protect->policy;
    if (requested.hmac_create_secret) out.hmac_secret = *requested.hmac_create_secret;
    if (requested.min_pin_length == true) out.min_pin_length = 4;
    return out;
}

StoredCredential new_credential(std::string_view rp_id, std::span<const std::uint8_t> user_id) {
    StoredCredential credential;
    credential.id.resize(kCredentialIdBytes);
    randombytes_buf(credential.id.data(), credential.id.size());
    credential.rp_id = rp_id;
    credential.user_id.assign(user_id.begin(), user_id.end());
    crypto_sign_keypair(credential.public_key.data(), credential.secret_key.data());
    return credential;
}

}  // namespace

Hresult WebAuthNAuthenticatorMakeCredential(OwnerWindow* window, const RpEntityInformation& rp,
                                            const UserEntityInformation& user,
                                            std::span<const CoseCredentialParameter> parameters,
                                            const ClientData& client_data,
                                            const AuthenticatorMakeCredentialOptions& options,
                                            CredentialAttestation** attestation) {
    AuthenticatorState& state = detail::authenticator_state();
    const std::lock_guard lock(state.mutex);
    state.last_make_credential = record(window, rp, user, parameters, client_data, options);
    if (attestation == nullptr || !owner_window_alive(window)) return kEInvalidArg;
    if (client_data.hash_algorithm != kHashAlgorithmSha256) return kEInvalidArg;
    if (const Hresult answer = detail::answer_result(state.answer); answer != kSOk) return answer;
    if (!offers_eddsa(parameters)) return kNteNotSupported;
    if (holds_excluded(state, rp.id, options.exclude_credential_list)) return kNteExists;

    StoredCredential credential = new_credential(rp.id, user.id);
    std::uint8_t flags = detail::kFlagUserPresent;
    if (state.user_verification_available) flags |= detail::kFlagUserVerified;
    auto* out = new CredentialAttestation;
    out->format_type = "none";
    out->authenticator_data = detail::authenticator_data(
        rp.id, flags, credential.sign_count,
        detail::AttestedCredential{credential.id, credential.public_key});
    out->attestation_object = detail::none_attestation_object(out->authenticator_data);
    out->credential_id = credential.id;
    out->extensions = state.reported_extensions.value_or(granted(options.extensions));
    out->used_transport = state.reported_transport;
    out->resident_key = options.require_resident_key || options.prefer_resident_key;
    state.credentials.push_back(std::move(credential));
    *attestation = out;
    return kSOk;
}

void WebAuthNFreeCredentialAttestation(CredentialAttestation* attestation) {
    delete attestation;
}

}  // namespace velmora::webauthn
