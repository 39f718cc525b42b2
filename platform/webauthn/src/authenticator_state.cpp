/*
 * Holds the process-wide authenticator state and the device it starts with, which passes
 * confirmation on to the user prompt. Both are function-local statics, built on first use. Code
 * that reads the device or the credentials takes the state's mutex first, as the availability
 * query at the end does.
 */
#include "authenticator_state.hpp"

namespace velmora::webauthn {
namespace detail {
namespace {

class PromptingDevice final : public AuthenticatorDevice {
  public:
    // Approves at once, because a call has not yet been checked when it arrives; the user is asked
    // later, in confirm.
    Hresult answer(const MakeCredentialCall& /*call*/) override { return kSOk; }
    Hresult answer(const GetAssertionCall& /*call*/) override { return kSOk; }
    Hresult confirm(PromptCeremony ceremony, std::string_view rp_id,
                    std::uint32_t timeout_ms) override {
        return ask_user(ceremony, rp_id, timeout_ms);
    }
    [[nodiscard]] bool verifies_user() const override { return true; }
    [[nodiscard]] std::uint32_t used_transport() const override { return kTransportInternal; }
    [[nodiscard]] MakeCredentialExtensionOutputs extension_outputs(
        const MakeCredentialExtensions& requested) const override {
        return granted_extensions(requested);
    }
};

}  // namespace

AuthenticatorDevice& application_device() {
    static PromptingDevice prompting;
    return prompting;
}

AuthenticatorState& authenticator_state() {
    static AuthenticatorState state{{}, {}, &application_device()};
    return state;
}

MakeCredentialExtensionOutputs granted_extensions(const MakeCredentialExtensions& requested) {
    MakeCredentialExtensionOutputs out;
    // The requested policy is echoed back and `require` plays no part. An hmac request of false is
    // reported as false, whereas the PIN length of 4 appears only for a request of true: an empty
    // optional does not equal true.
    if (requested.cred_protect) out.cred_protect = requested.cred_protect->policy;
    if (requested.hmac_create_secret) out.hmac_secret = *requested.hmac_create_secret;
    if (requested.min_pin_length == true) out.min_pin_length = 4;
    return out;
}

}  // namespace detail

Hresult WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable(bool* available) {
    // Checked before the lock is taken, so a null pointer is refused without waiting for a dialog
    // in progress.
    if (available == nullptr) return kEInvalidArg;
    detail::AuthenticatorState& state = detail::authenticator_state();
    const std::lock_guard lock(state.mutex);
    *available = state.device->verifies_user();
    return kSOk;
}

}  // namespace velmora::webauthn
