#pragma once
// The software authenticator's one process-wide state: its credentials, the test controls and
// the record of the last calls, all under one lock (one dialog at a time, as on Windows).

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <velmora/webauthn/authenticator_controls.hpp>

namespace velmora::webauthn::detail {

struct StoredCredential {
    std::vector<std::uint8_t> id;
    std::string rp_id;
    std::vector<std::uint8_t> user_id;
    std::array<std::uint8_t, 64> secret_key{};
    std::array<std::uint8_t, 32> public_key{};
    std::uint32_t sign_count = 0;
};

struct AuthenticatorState {
    std::mutex mutex;
    std::vector<StoredCredential> credentials;                          // guarded by mutex
    UserAnswer answer = UserAnswer::Approves;                           // guarded by mutex
    bool user_verification_available = true;                            // guarded by mutex
    std::uint32_t reported_transport = kTransportInternal;              // guarded by mutex
    std::optional<MakeCredentialExtensionOutputs> reported_extensions;  // guarded by mutex
    std::optional<RecordedMakeCredential> last_make_credential;         // guarded by mutex
    std::optional<RecordedGetAssertion> last_get_assertion;             // guarded by mutex
};

[[nodiscard]] AuthenticatorState& authenticator_state();

// The failure the user's answer gives, or S_OK when the user approves.
[[nodiscard]] Hresult answer_result(UserAnswer answer);

[[nodiscard]] std::vector<RecordedCredential> recorded_credentials(
    std::span<const CredentialEx> list);

}  // namespace velmora::webauthn::detail
