#pragma once
// The software authenticator's one process-wide state: its credentials and the device that
// answers for the user, under one lock (one dialog at a time, as on Windows).
//
// The device is the seam between a call and whoever answers it. The application's asks its user
// through the prompt of user_prompt.hpp once a call is found valid, on a device that verifies the
// user, reports the internal transport and grants each requested extension; the testing target
// puts its own in place.

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/webauthn/user_prompt.hpp>
#include <velmora/webauthn/webauthn.hpp>

namespace velmora::webauthn::detail {

struct StoredCredential {
    std::vector<std::uint8_t> id;
    std::string rp_id;
    std::vector<std::uint8_t> user_id;
    std::array<std::uint8_t, 64> secret_key{};
    std::array<std::uint8_t, 32> public_key{};
    std::uint32_t sign_count = 0;
};

// One call's inputs, borrowed for the call.
struct MakeCredentialCall {
    OwnerWindow* window;
    const RpEntityInformation& rp;
    const UserEntityInformation& user;
    std::span<const CoseCredentialParameter> parameters;
    const ClientData& client_data;
    const AuthenticatorMakeCredentialOptions& options;
};

struct GetAssertionCall {
    OwnerWindow* window;
    std::string_view rp_id;
    const ClientData& client_data;
    const AuthenticatorGetAssertionOptions& options;
};

// Called under the state's lock.
class AuthenticatorDevice {
  public:
    virtual ~AuthenticatorDevice() = default;
    // The user's answer to each call as it arrives, S_OK for an approval; it counts only for a
    // call that is valid.
    virtual Hresult answer(const MakeCredentialCall& call) = 0;
    virtual Hresult answer(const GetAssertionCall& call) = 0;
    // The user's confirmation of a call found valid, before anything is signed.
    virtual Hresult confirm(PromptCeremony ceremony, std::string_view rp_id,
                            std::uint32_t timeout_ms) = 0;
    [[nodiscard]] virtual bool verifies_user() const = 0;
    // The transport bits a new credential reports as used.
    [[nodiscard]] virtual std::uint32_t used_transport() const = 0;
    [[nodiscard]] virtual MakeCredentialExtensionOutputs extension_outputs(
        const MakeCredentialExtensions& requested) const = 0;
};

struct AuthenticatorState {
    std::mutex mutex;
    std::vector<StoredCredential> credentials;  // guarded by mutex
    AuthenticatorDevice* device;                // guarded by mutex; never null
};

[[nodiscard]] AuthenticatorState& authenticator_state();
// The device the application's user answers on, in place until the test controls take over.
[[nodiscard]] AuthenticatorDevice& application_device();

// The answer of the prompt set with set_user_prompt, as the call's HRESULT.
[[nodiscard]] Hresult ask_user(PromptCeremony ceremony, std::string_view rp_id,
                               std::uint32_t timeout_ms);

// Each requested extension reported as granted.
[[nodiscard]] MakeCredentialExtensionOutputs granted_extensions(
    const MakeCredentialExtensions& requested);

}  // namespace velmora::webauthn::detail
