#pragma once
// The part of the Windows WebAuthn API (webauthn.h) that the passkey ceremonies use: making a
// credential (options version 4), getting an assertion (options version 5), releasing their
// results, and asking whether a user-verifying platform authenticator is there.
//
// On Linux a software authenticator answers: Ed25519 credentials (COSE -8) kept in memory for
// the life of the process, "none" attestation, the user approving every call with user
// verification (tests steer it through the testing target's authenticator_controls.hpp). Like the
// Windows calls these block until the user has answered and return an HRESULT; on success the
// result is allocated by the call and must be handed back to its free call. Inputs are borrowed for
// the call only. Strings are UTF-8 here where Windows takes UTF-16.
//
// Threads: any thread may call; calls are served one at a time, as the Windows dialog is.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/webauthn/owner_window.hpp>

namespace velmora::webauthn {

using Hresult = std::int32_t;

inline constexpr Hresult kSOk = 0;
inline constexpr Hresult kEFail = static_cast<Hresult>(0x80004005);
inline constexpr Hresult kEInvalidArg = static_cast<Hresult>(0x80070057);
inline constexpr Hresult kNteExists = static_cast<Hresult>(0x8009000F);  // excluded credential
inline constexpr Hresult kNteNotFound = static_cast<Hresult>(0x80090011);
inline constexpr Hresult kNteNotSupported = static_cast<Hresult>(0x80090029);
inline constexpr Hresult kNteUserCancelled = static_cast<Hresult>(0x80090036);
inline constexpr Hresult kTimeout = static_cast<Hresult>(0x800705B4);  // ERROR_TIMEOUT

inline constexpr std::uint32_t kMakeCredentialOptionsVersion = 4;
inline constexpr std::uint32_t kGetAssertionOptionsVersion = 5;

// WEBAUTHN_AUTHENTICATOR_ATTACHMENT_*
inline constexpr std::uint32_t kAttachmentAny = 0;
inline constexpr std::uint32_t kAttachmentPlatform = 1;
inline constexpr std::uint32_t kAttachmentCrossPlatform = 2;

// WEBAUTHN_USER_VERIFICATION_REQUIREMENT_*
inline constexpr std::uint32_t kUserVerificationAny = 0;
inline constexpr std::uint32_t kUserVerificationRequired = 1;
inline constexpr std::uint32_t kUserVerificationPreferred = 2;
inline constexpr std::uint32_t kUserVerificationDiscouraged = 3;

// WEBAUTHN_ATTESTATION_CONVEYANCE_PREFERENCE_ANY
inline constexpr std::uint32_t kAttestationConveyanceAny = 0;

// WEBAUTHN_CTAP_TRANSPORT_* bits
inline constexpr std::uint32_t kTransportUsb = 0x01;
inline constexpr std::uint32_t kTransportNfc = 0x02;
inline constexpr std::uint32_t kTransportBle = 0x04;
inline constexpr std::uint32_t kTransportTest = 0x08;
inline constexpr std::uint32_t kTransportInternal = 0x10;
inline constexpr std::uint32_t kTransportHybrid = 0x20;

inline constexpr std::string_view kCredentialTypePublicKey = "public-key";
inline constexpr std::string_view kHashAlgorithmSha256 = "SHA-256";
inline constexpr std::int32_t kCoseAlgorithmEdDsa = -8;

struct RpEntityInformation {
    std::string_view id;
    std::string_view name;
};

struct UserEntityInformation {
    std::span<const std::uint8_t> id;
    std::string_view name;
    std::string_view display_name;
};

struct CoseCredentialParameter {
    std::string_view credential_type;
    std::int32_t algorithm = 0;
};

struct ClientData {
    std::span<const std::uint8_t> client_data_json;
    std::string_view hash_algorithm;  // "SHA-256"
};

struct CredentialEx {
    std::span<const std::uint8_t> id;
    std::string_view credential_type;
    std::uint32_t transports = 0;  // transport bits
};

// WEBAUTHN_CRED_PROTECT_EXTENSION_IN
struct CredProtectRequest {
    std::uint32_t policy = 0;  // 1 optional, 2 optional with a credential list, 3 required
    bool require = false;
};

// The extension requests of a registration, each only when asked for.
struct MakeCredentialExtensions {
    std::optional<CredProtectRequest> cred_protect;
    std::optional<bool> hmac_create_secret;
    std::optional<bool> min_pin_length;
};

struct AuthenticatorMakeCredentialOptions {
    std::uint32_t version = kMakeCredentialOptionsVersion;
    std::uint32_t timeout_ms = 0;
    std::span<const CredentialEx> credential_list;  // the first version's list
    MakeCredentialExtensions extensions;
    std::uint32_t authenticator_attachment = kAttachmentAny;
    bool require_resident_key = false;
    std::uint32_t user_verification = kUserVerificationAny;
    std::uint32_t attestation_conveyance = kAttestationConveyanceAny;
    std::uint32_t flags = 0;
    std::optional<std::array<std::uint8_t, 16>> cancellation_id;
    std::span<const CredentialEx> exclude_credential_list;
    std::uint32_t enterprise_attestation = 0;
    std::uint32_t large_blob_support = 0;
    bool prefer_resident_key = false;
};

struct AuthenticatorGetAssertionOptions {
    std::uint32_t version = kGetAssertionOptionsVersion;
    std::uint32_t timeout_ms = 0;
    std::span<const CredentialEx> credential_list;  // the first version's list
    std::uint32_t authenticator_attachment = kAttachmentAny;
    std::uint32_t user_verification = kUserVerificationAny;
    std::uint32_t flags = 0;
    std::optional<std::string_view> u2f_app_id;
    bool* u2f_app_id_used = nullptr;  // set by the call when u2f_app_id answered
    std::optional<std::array<std::uint8_t, 16>> cancellation_id;
    std::span<const CredentialEx> allow_credential_list;
    std::uint32_t cred_large_blob_operation = 0;
};

// The registration extension outputs, each only when the authenticator reported it.
struct MakeCredentialExtensionOutputs {
    std::optional<std::uint32_t> cred_protect;
    std::optional<bool> hmac_secret;
    std::optional<std::uint32_t> min_pin_length;

    bool operator==(const MakeCredentialExtensionOutputs&) const = default;
};

// WEBAUTHN_CREDENTIAL_ATTESTATION
struct CredentialAttestation {
    std::string format_type;  // "none"
    std::vector<std::uint8_t> authenticator_data;
    std::vector<std::uint8_t> attestation_object;  // CBOR {fmt, attStmt, authData}
    std::vector<std::uint8_t> credential_id;
    MakeCredentialExtensionOutputs extensions;
    std::uint32_t used_transport = 0;  // transport bits
    bool resident_key = false;
};

// WEBAUTHN_ASSERTION
struct Assertion {
    std::vector<std::uint8_t> authenticator_data;
    std::vector<std::uint8_t> signature;
    std::vector<std::uint8_t> credential_id;
    std::string credential_type;
    std::vector<std::uint8_t> user_id;  // empty when the authenticator gave none
};

[[nodiscard]] Hresult WebAuthNAuthenticatorMakeCredential(
    OwnerWindow* window, const RpEntityInformation& rp, const UserEntityInformation& user,
    std::span<const CoseCredentialParameter> parameters, const ClientData& client_data,
    const AuthenticatorMakeCredentialOptions& options, CredentialAttestation** attestation);

[[nodiscard]] Hresult WebAuthNAuthenticatorGetAssertion(
    OwnerWindow* window, std::string_view rp_id, const ClientData& client_data,
    const AuthenticatorGetAssertionOptions& options, Assertion** assertion);

void WebAuthNFreeCredentialAttestation(CredentialAttestation* attestation);
void WebAuthNFreeAssertion(Assertion* assertion);

[[nodiscard]] Hresult WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable(bool* available);

}  // namespace velmora::webauthn
