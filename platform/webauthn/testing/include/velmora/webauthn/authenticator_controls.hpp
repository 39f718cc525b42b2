#pragma once
// The test controls of the software authenticator behind webauthn.hpp, in the testing target
// only: how the "user" answers the next calls, whether user verification is there, what the
// authenticator reports, and what the last call was given (copied, so it can be checked after
// the call). From the first control on they take the place of the application's user, who
// approves every call.
//
// Controls stay set until changed or until reset_authenticator, which also forgets every
// credential. NeverAnswers stands for a user who leaves the dialog open: the call fails at once
// with the time-out failure instead of waiting, and the time-out it was given is recorded.
//
// Threads: any thread; the controls share the authenticator's lock.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <velmora/webauthn/webauthn.hpp>

namespace velmora::webauthn {

enum class UserAnswer : std::uint8_t {
    Approves,      // the user touches the authenticator
    Cancels,       // NTE_USER_CANCELLED
    Fails,         // the authenticator fails: E_FAIL
    NeverAnswers,  // the time-out failure, at once
};

struct RecordedCredential {
    std::vector<std::uint8_t> id;
    std::string credential_type;
    std::uint32_t transports = 0;

    bool operator==(const RecordedCredential&) const = default;
};

struct RecordedMakeCredential {
    bool owner_window_alive = false;
    std::string rp_id;
    std::string rp_name;
    std::vector<std::uint8_t> user_id;
    std::string user_name;
    std::string user_display_name;
    std::vector<CoseCredentialParameter> parameters;  // credential_type points at a constant
    std::vector<std::uint8_t> client_data_json;
    std::string hash_algorithm;
    std::uint32_t version = 0;
    std::uint32_t timeout_ms = 0;
    std::size_t credential_list_size = 0;
    MakeCredentialExtensions extensions;
    std::uint32_t authenticator_attachment = 0;
    bool require_resident_key = false;
    std::uint32_t user_verification = 0;
    std::uint32_t attestation_conveyance = 0;
    std::uint32_t flags = 0;
    bool cancellation_id = false;
    std::vector<RecordedCredential> exclude_credentials;
    std::uint32_t enterprise_attestation = 0;
    std::uint32_t large_blob_support = 0;
    bool prefer_resident_key = false;
};

struct RecordedGetAssertion {
    bool owner_window_alive = false;
    std::string rp_id;
    std::vector<std::uint8_t> client_data_json;
    std::string hash_algorithm;
    std::uint32_t version = 0;
    std::uint32_t timeout_ms = 0;
    std::size_t credential_list_size = 0;
    std::uint32_t authenticator_attachment = 0;
    std::uint32_t user_verification = 0;
    std::uint32_t flags = 0;
    std::optional<std::string> u2f_app_id;
    bool u2f_app_id_used_given = false;
    bool cancellation_id = false;
    std::vector<RecordedCredential> allow_credentials;
    std::uint32_t cred_large_blob_operation = 0;
};

void reset_authenticator();

void set_user_answer(UserAnswer answer);
// The application's user again, who answers through the prompt of user_prompt.hpp; the
// credentials stay. The next control takes over once more.
void answer_through_user_prompt();
// How long the user takes to answer each dialog (none by default); the dialog holds the lock.
void set_answer_delay(std::chrono::milliseconds delay);
void set_user_verification_available(bool available);
// The transport bits a new credential reports as used (default: internal).
void set_reported_transport(std::uint32_t transports);
// Outputs reported in place of the default (each requested extension reported as granted).
void set_reported_extensions(std::optional<MakeCredentialExtensionOutputs> outputs);

[[nodiscard]] std::optional<RecordedMakeCredential> last_make_credential();
[[nodiscard]] std::optional<RecordedGetAssertion> last_get_assertion();
[[nodiscard]] std::size_t credential_count();

}  // namespace velmora::webauthn
