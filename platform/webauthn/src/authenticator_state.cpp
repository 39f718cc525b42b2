#include "authenticator_state.hpp"

#include <sodium.h>

namespace velmora::webauthn {
namespace detail {

AuthenticatorState& authenticator_state() {
    static AuthenticatorState state;
    return state;
}

Hresult answer_result(UserAnswer answer) {
    switch (answer) {
        case UserAnswer::Approves:
            return kSOk;
        case UserAnswer::Cancels:
            return kNteUserCancelled;
        case UserAnswer::Fails:
            return kEFail;
        case UserAnswer::NeverAnswers:
            return kTimeout;
    }
    return kEFail;
}

std::vector<RecordedCredential> recorded_credentials(std::span<const CredentialEx> list) {
    std::vector<RecordedCredential> recorded;
    for (const CredentialEx& credential : list) {
        recorded.push_back({{credential.id.begin(), credential.id.end()},
                            std::string(credential.credential_type),
                            credential.transports});
    }
    return recorded;
}

}  // namespace detail

using detail::authenticator_state;

void reset_authenticator() {
    detail::AuthenticatorState& state = authenticator_state();
    const std::lock_guard lock(state.mutex);
    for (detail::StoredCredential& credential : state.credentials) {
        sodium_memzero(credential.secret_key.data(), credential.secret_key.size());
    }
    state.credentials.clear();
    state.answer = UserAnswer::Approves;
    state.user_verification_available = true;
    state.reported_transport = kTransportInternal;
    state.reported_extensions.reset();
    state.last_make_credential.reset();
    state.last_get_assertion.reset();
}

void set_user_answer(UserAnswer answer) {
    detail::AuthenticatorState& state = authenticator_state();
    const std::lock_guard lock(state.mutex);
    state.answer = answer;
}

void set_user_verification_available(bool available) {
    detail::AuthenticatorState& state = authenticator_state();
    const std::lock_guard lock(state.mutex);
    state.user_verification_available = available;
}

void set_reported_transport(std::uint32_t transports) {
    detail::AuthenticatorState& state = authenticator_state();
    const std::lock_guard lock(state.mutex);
    state.reported_transport = transports;
}

void set_reported_extensions(std::optional<MakeCredentialExtensionOutputs> outputs) {
    detail::AuthenticatorState& state = authenticator_state();
    const std::lock_guard lock(state.mutex);
    state.reported_extensions = outputs;
}

std::optional<RecordedMakeCredential> last_make_credential() {
    detail::AuthenticatorState& state = authenticator_state();
    const std::lock_guard lock(state.mutex);
    return state.last_make_credential;
}

std::optional<RecordedGetAssertion> last_get_assertion() {
    detail::AuthenticatorState& state = authenticator_state();
    const std::lock_guard lock(state.mutex);
    return state.last_get_assertion;
}

std::size_t credential_count() {
    detail::AuthenticatorState& state = authenticator_state();
    const std::lock_guard lock(state.mutex);
    return state.credentials.size();
}

Hresult WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable(bool* available) {
    if (available == nullptr) return kEInvalidArg;
    detail::AuthenticatorState& state = authenticator_state();
    const std::lock_guard lock(state.mutex);
    *available = state.user_verification_available;
    return kSOk;
}

}  // namespace velmora::webauthn
