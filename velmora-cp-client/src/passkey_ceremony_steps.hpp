#pragma once
// The steps both passkey ceremonies share: the checks before the authenticator is called, the
// client data, the owner window around the call, the failure names and the transport names.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/cp-client/passkey_error.hpp>
#include <velmora/cp-client/passkey_origin.hpp>
#include <velmora/webauthn/failure_name.hpp>
#include <velmora/webauthn/webauthn.hpp>

#include "passkey_challenge.hpp"

namespace velmora::cp_client {

// What both ceremonies check before the authenticator is called: the origin parsed, the
// relying party and challenge checked against it and, for a call that requires user
// verification, UserVerificationRequired when no user-verifying authenticator is there.
[[nodiscard]] PasskeyResult<PasskeyOrigin> ceremony_origin(std::string_view origin,
                                                           std::string_view rp_id,
                                                           std::span<const std::uint8_t> challenge,
                                                           std::uint32_t user_verification);

// {"type":TYPE,"challenge":B64URL,"origin":ORIGIN,"tokenBinding":null}
[[nodiscard]] std::vector<std::uint8_t> client_data_json(std::string_view type,
                                                         std::span<const std::uint8_t> challenge,
                                                         std::string_view origin);

[[nodiscard]] PasskeyError authenticator_error(webauthn::Failure failure);

// The owner window of one call.
class OwnerWindowScope {
  public:
    OwnerWindowScope() : window_(webauthn::create_owner_window()) {}
    ~OwnerWindowScope() { webauthn::destroy_owner_window(window_); }
    OwnerWindowScope(const OwnerWindowScope&) = delete;
    OwnerWindowScope& operator=(const OwnerWindowScope&) = delete;

    [[nodiscard]] webauthn::OwnerWindow* get() const { return window_; }

  private:
    webauthn::OwnerWindow* window_;
};

// The descriptors as the Windows calls take them; they point into `descriptors`.
[[nodiscard]] std::vector<webauthn::CredentialEx> windows_credentials(
    std::span<const CredentialDescriptor> descriptors);

// The names of the transport bits, or null when none is reported.
[[nodiscard]] nlohmann::json transport_names(std::uint32_t transports);

}  // namespace velmora::cp_client
