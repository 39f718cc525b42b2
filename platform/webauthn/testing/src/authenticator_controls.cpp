/*
 * Puts a scripted device in place of the application's, so that tests decide how authenticator
 * calls end and can read what a call was given. Apart from answer_through_user_prompt, the public
 * functions go through with_controls, which takes the authenticator's lock, installs the one
 * ControlledDevice and runs a small change or read on it. The WebAuthn calls hold the same lock
 * until they return, so a control waits for a running call and affects the next one.
 */
#include <sodium.h>

#include <chrono>
#include <thread>
#include <velmora/webauthn/authenticator_controls.hpp>

#include "authenticator_state.hpp"

namespace velmora::webauthn {
namespace {

using detail::AuthenticatorState;
using detail::GetAssertionCall;
using detail::MakeCredentialCall;

// Copies ids and types out of the caller's views, which may be gone by the time a test reads the
// record.
std::vector<RecordedCredential> recorded_credentials(std::span<const CredentialEx> list) {
    std::vector<RecordedCredential> recorded;
    for (const CredentialEx& credential : list) {
        recorded.push_back({{credential.id.begin(), credential.id.end()},
                            std::string(credential.credential_type),
                            credential.transports});
    }
    return recorded;
}

RecordedMakeCredential record(const MakeCredentialCall& call) {
    const AuthenticatorMakeCredentialOptions& options = call.options;
    RecordedMakeCredential out;
    // Asked while the call runs, because the caller may destroy the window right after it. This
    // takes the window lock under the authenticator's lock, so code holding the window lock must
    // not call the authenticator.
    out.owner_window_alive = owner_window_alive(call.window);
    out.rp_id = call.rp.id;
    out.rp_name = call.rp.name;
    out.user_id.assign(call.user.id.begin(), call.user.id.end());
    out.user_name = call.user.name;
    out.user_display_name = call.user.display_name;
    for (const CoseCredentialParameter& parameter : call.parameters) {
        // The recorded type is a view, so it is pointed at a constant instead of the caller's
        // text; any type but the public-key one is recorded as "other".
        out.parameters.push_back({parameter.credential_type == kCredentialTypePublicKey
                                      ? kCredentialTypePublicKey
                                      : std::string_view("other"),
                                  parameter.algorithm});
    }
    out.client_data_json.assign(call.client_data.client_data_json.begin(),
                                call.client_data.client_data_json.end());
    out.hash_algorithm = call.client_data.hash_algorithm;
    out.version = options.version;
    out.timeout_ms = options.timeout_ms;
    out.credential_list_size = options.credential_list.size();
    out.extensions = options.extensions;
    out.authenticator_attachment = options.authenticator_attachment;
    out.require_resident_key = options.require_resident_key;
    out.user_verification = options.user_verification;
    out.attestation_conveyance = options.attestation_conveyance;
    out.flags = options.flags;
    // Just the presence of an id is kept, not its value.
    out.cancellation_id = options.cancellation_id.has_value();
    out.exclude_credentials = recorded_credentials(options.exclude_credential_list);
    out.enterprise_attestation = options.enterprise_attestation;
    out.large_blob_support = options.large_blob_support;
    out.prefer_resident_key = options.prefer_resident_key;
    return out;
}

RecordedGetAssertion record(const GetAssertionCall& call) {
    const AuthenticatorGetAssertionOptions& options = call.options;
    RecordedGetAssertion out;
    out.owner_window_alive = owner_window_alive(call.window);
    out.rp_id = call.rp_id;
    out.client_data_json.assign(call.client_data.client_data_json.begin(),
                                call.client_data.client_data_json.end());
    out.hash_algorithm = call.client_data.hash_algorithm;
    out.version = options.version;
    out.timeout_ms = options.timeout_ms;
    out.credential_list_size = options.credential_list.size();
    out.authenticator_attachment = options.authenticator_attachment;
    out.user_verification = options.user_verification;
    out.flags = options.flags;
    if (options.u2f_app_id) out.u2f_app_id = std::string(*options.u2f_app_id);
    // Records that an output pointer was given, not the pointer, which may dangle after the call.
    out.u2f_app_id_used_given = options.u2f_app_id_used != nullptr;
    out.cancellation_id = options.cancellation_id.has_value();
    out.allow_credentials = recorded_credentials(options.allow_credential_list);
    out.cred_large_blob_operation = options.cred_large_blob_operation;
    return out;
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
    // Reached just for a value outside the enumerators; it counts as a failure, not as an
    // approval.
    return kEFail;
}

// The device the controls steer; every member is guarded by the authenticator's lock.
class ControlledDevice final : public detail::AuthenticatorDevice {
  public:
    // Recorded before the wait and the answer, so a call that is cancelled, fails or times out can
    // still be read back. The wait runs under the caller's lock and holds up other calls and
    // controls.
    Hresult answer(const MakeCredentialCall& call) override {
        last_make_credential = record(call);
        std::this_thread::sleep_for(answer_delay);
        return answer_result(user_answer);
    }
    Hresult answer(const GetAssertionCall& call) override {
        last_get_assertion = record(call);
        std::this_thread::sleep_for(answer_delay);
        return answer_result(user_answer);
    }
    // The user's answer to the call above decides.
    Hresult confirm(PromptCeremony /*ceremony*/, std::string_view /*rp_id*/,
                    std::uint32_t /*timeout_ms*/) override {
        // The scripted answer was already given by answer, and a call that was not approved has
        // returned before it gets here.
        return kSOk;
    }
    [[nodiscard]] bool verifies_user() const override { return user_verification_available; }
    [[nodiscard]] std::uint32_t used_transport() const override { return reported_transport; }
    [[nodiscard]] MakeCredentialExtensionOutputs extension_outputs(
        const MakeCredentialExtensions& requested) const override {
        // Set outputs replace the default as a whole; they are not merged with what was requested.
        return reported_extensions.value_or(detail::granted_extensions(requested));
    }

    UserAnswer user_answer = UserAnswer::Approves;
    std::chrono::milliseconds answer_delay{0};
    bool user_verification_available = true;
    std::uint32_t reported_transport = kTransportInternal;
    std::optional<MakeCredentialExtensionOutputs> reported_extensions;
    std::optional<RecordedMakeCredential> last_make_credential;
    std::optional<RecordedGetAssertion> last_get_assertion;
};

ControlledDevice& controlled_device() {
    static ControlledDevice device;
    return device;
}

// Runs `change` on the controlled device under the authenticator's lock, the device taking the
// place of the application's from the first control on.
template <class F>
auto with_controls(F change) {
    AuthenticatorState& state = detail::authenticator_state();
    const std::lock_guard lock(state.mutex);
    // Set under the lock, so no call changes device midway. Reads come through here too:
    // credential_count or last_get_assertion after answer_through_user_prompt also puts the
    // controlled device back.
    state.device = &controlled_device();
    // The plain auto return type makes this a copy, taken before the lock is released, so callers
    // hold no reference into guarded state.
    return change(controlled_device(), state);
}

}  // namespace

void reset_authenticator() {
    with_controls([](ControlledDevice& device, AuthenticatorState& state) {
        for (detail::StoredCredential& credential : state.credentials) {
            // Overwrites the secret keys before clear frees them; sodium_memzero is used because a
            // plain fill of memory about to be freed may be optimized away.
            sodium_memzero(credential.secret_key.data(), credential.secret_key.size());
        }
        state.credentials.clear();
        // Assigns defaults to the same object, which keeps the address state.device points at.
        // Answer, delay, reported values and both records go back to their start; the controlled
        // device stays installed.
        device = ControlledDevice{};
    });
}

void answer_through_user_prompt() {
    AuthenticatorState& state = detail::authenticator_state();
    const std::lock_guard lock(state.mutex);
    // Switches the device alone: credentials and the settings of the controlled device stay, and
    // the next control finds them as they were.
    state.device = &detail::application_device();
}

void set_user_answer(UserAnswer answer) {
    with_controls(
        [answer](ControlledDevice& device, AuthenticatorState&) { device.user_answer = answer; });
}

void set_answer_delay(std::chrono::milliseconds delay) {
    with_controls(
        [delay](ControlledDevice& device, AuthenticatorState&) { device.answer_delay = delay; });
}

void set_user_verification_available(bool available) {
    with_controls([available](ControlledDevice& device, AuthenticatorState&) {
        device.user_verification_available = available;
    });
}

void set_reported_transport(std::uint32_t transports) {
    with_controls([transports](ControlledDevice& device, AuthenticatorState&) {
        device.reported_transport = transports;
    });
}

void set_reported_extensions(std::optional<MakeCredentialExtensionOutputs> outputs) {
    with_controls([&outputs](ControlledDevice& device, AuthenticatorState&) {
        // Passing nullopt brings back the default of granting what is requested.
        device.reported_extensions = outputs;
    });
}

std::optional<RecordedMakeCredential> last_make_credential() {
    // Empty until a call has been made since the last reset; a later call replaces the record of
    // an earlier one.
    return with_controls(
        [](ControlledDevice& device, AuthenticatorState&) { return device.last_make_credential; });
}

std::optional<RecordedGetAssertion> last_get_assertion() {
    return with_controls(
        [](ControlledDevice& device, AuthenticatorState&) { return device.last_get_assertion; });
}

std::size_t credential_count() {
    return with_controls(
        [](ControlledDevice&, AuthenticatorState& state) { return state.credentials.size(); });
}

}  // namespace velmora::webauthn
