/*
 * Signs in with a stored credential. Under the authenticator's lock a call passes the device's
 * first answer, the argument checks, the credential lookup and the user's confirmation, in that
 * order. A call that passes them all raises the credential's counter, signs the authenticator data
 * followed by the client data hash, and hands out a new Assertion. The caller owns it until
 * WebAuthNFreeAssertion; after a refusal the caller's pointer is as it was.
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

// A credential of `rp_id` that the allow list names (any of the relying party's when the list
// is empty: a discoverable credential).
StoredCredential* find_credential(AuthenticatorState& state, std::string_view rp_id,
                                  std::span<const CredentialEx> allowed) {
    for (StoredCredential& held : state.credentials) {
        if (held.rp_id != rp_id) continue;
        const bool named =
            allowed.empty() || std::ranges::any_of(allowed, [&](const CredentialEx& c) {
                return std::ranges::equal(held.id, c.id);
            });
        // Points into state.credentials, so it holds good only under the lock and until the list
        // changes.
        if (named) return &held;
    }
    return nullptr;
}

}  // namespace

Hresult WebAuthNAuthenticatorGetAssertion(OwnerWindow* window, std::string_view rp_id,
                                          const ClientData& client_data,
                                          const AuthenticatorGetAssertionOptions& options,
                                          Assertion** assertion) {
    AuthenticatorState& state = detail::authenticator_state();
    const std::lock_guard lock(state.mutex);
    // The device gets the call before the checks, so a recording one also keeps refused calls; its
    // answer counts after them, so a bad argument outranks a cancel.
    const Hresult answer = state.device->answer({window, rp_id, client_data, options});
    if (assertion == nullptr || !owner_window_alive(window)) return kEInvalidArg;
    if (client_data.hash_algorithm != kHashAlgorithmSha256) return kEInvalidArg;
    if (answer != kSOk) return answer;

    // A credential made under the legacy U2F application id answers for it.
    std::string_view answered_for = rp_id;
    StoredCredential* credential = find_credential(state, rp_id, options.allow_credential_list);
    if (credential == nullptr && options.u2f_app_id) {
        answered_for = *options.u2f_app_id;
        credential = find_credential(state, answered_for, options.allow_credential_list);
    }
    // Returned before confirm, so the user isn't asked about a sign-in that can't succeed.
    if (credential == nullptr) return kNteNotFound;
    const Hresult confirmed =
        state.device->confirm(PromptCeremony::Assertion, answered_for, options.timeout_ms);
    if (confirmed != kSOk) return confirmed;
    if (options.u2f_app_id_used != nullptr) *options.u2f_app_id_used = answered_for != rp_id;

    // Raised after the confirmation, so a refused call uses up no count, and before the data is
    // built, so the signature covers the new value.
    ++credential->sign_count;
    std::uint8_t flags = detail::kFlagUserPresent;
    if (state.device->verifies_user()) flags |= detail::kFlagUserVerified;
    auto* out = new Assertion;
    out->authenticator_data =
        detail::authenticator_data(answered_for, flags, credential->sign_count, std::nullopt);
    const std::array<std::uint8_t, 32> client_hash = detail::sha256(client_data.client_data_json);
    // The signature covers 37 bytes of authenticator data and then the 32-byte hash, 69 in all; a
    // relying party must join them in this order.
    std::vector<std::uint8_t> signed_bytes = out->authenticator_data;
    signed_bytes.insert(signed_bytes.end(), client_hash.begin(), client_hash.end());
    out->signature.resize(crypto_sign_BYTES);
    crypto_sign_detached(out->signature.data(), nullptr, signed_bytes.data(), signed_bytes.size(),
                         credential->secret_key.data());
    out->credential_id = credential->id;
    out->credential_type = kCredentialTypePublicKey;
    out->user_id = credential->user_id;
    *assertion = out;
    return kSOk;
}

void WebAuthNFreeAssertion(Assertion* assertion) {
    delete assertion;
}

}  // namespace velmora::webauthn
