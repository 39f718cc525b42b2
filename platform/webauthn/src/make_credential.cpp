/*
 * Registers a new Ed25519 credential. A call holds the authenticator's lock while it passes the
 * device's first answer, the argument checks, the algorithm and exclude-list checks and the user's
 * confirmation; after that the key pair is made, described in an attestation of format "none" and
 * stored for later assertions. A refused call stores nothing and leaves the caller's pointer as it
 * was. The caller owns the attestation and returns it through WebAuthNFreeCredentialAttestation.
 */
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

bool offers_eddsa(std::span<const CoseCredentialParameter> parameters) {
    // One matching entry is enough, wherever it stands: a list of -7 and then -8 passes, -7 alone
    // or an empty list doesn't.
    return std::ranges::any_of(parameters, [](const CoseCredentialParameter& parameter) {
        return parameter.credential_type == kCredentialTypePublicKey &&
               parameter.algorithm == kCoseAlgorithmEdDsa;
    });
}

bool holds_excluded(const AuthenticatorState& state, std::string_view rp_id,
                    std::span<const CredentialEx> excluded) {
    return std::ranges::any_of(excluded, [&](const CredentialEx& credential) {
        return std::ranges::any_of(state.credentials, [&](const StoredCredential& held) {
            // The relying party must match as well as the id, so a listed id held for another one
            // doesn't count; an empty list excludes nothing.
            return held.rp_id == rp_id && std::ranges::equal(held.id, credential.id);
        });
    });
}

StoredCredential new_credential(std::string_view rp_id, std::span<const std::uint8_t> user_id) {
    StoredCredential credential;
    credential.id.resize(kCredentialIdBytes);
    // Ids are random and aren't compared with those already held; 16 random bytes make a repeat
    // negligibly unlikely.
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
    const Hresult answer =
        state.device->answer({window, rp, user, parameters, client_data, options});
    if (attestation == nullptr || !owner_window_alive(window)) return kEInvalidArg;
    if (client_data.hash_algorithm != kHashAlgorithmSha256) return kEInvalidArg;
    if (answer != kSOk) return answer;
    // Both refusals come before confirm, so no dialog opens for them.
    if (!offers_eddsa(parameters)) return kNteNotSupported;
    if (holds_excluded(state, rp.id, options.exclude_credential_list)) return kNteExists;
    const Hresult confirmed =
        state.device->confirm(PromptCeremony::Registration, rp.id, options.timeout_ms);
    if (confirmed != kSOk) return confirmed;

    StoredCredential credential = new_credential(rp.id, user.id);
    std::uint8_t flags = detail::kFlagUserPresent;
    if (state.device->verifies_user()) flags |= detail::kFlagUserVerified;
    auto* out = new CredentialAttestation;
    out->format_type = "none";
    out->authenticator_data = detail::authenticator_data(
        rp.id, flags, credential.sign_count,
        detail::AttestedCredential{credential.id, credential.public_key});
    // Wraps the authenticator data just built, so that field has to be filled first.
    out->attestation_object = detail::none_attestation_object(out->authenticator_data);
    out->credential_id = credential.id;
    out->extensions = state.device->extension_outputs(options.extensions);
    out->used_transport = state.device->used_transport();
    // Reports what was asked for; the credential is stored in the same way either way.
    out->resident_key = options.require_resident_key || options.prefer_resident_key;
    // Moved last, since the steps above still read its id, public key and counter.
    state.credentials.push_back(std::move(credential));
    *attestation = out;
    return kSOk;
}

void WebAuthNFreeCredentialAttestation(CredentialAttestation* attestation) {
    delete attestation;
}

}  // namespace velmora::webauthn
