#pragma once
// The names a WebAuthn client gives its failures, as the ceremonies report them: the user
// cancelled ("Cancelled"), user verification was required where none is available
// ("UserVerificationRequired"), and every other failure of the Windows call ("Internal").

#include <cstdint>
#include <string_view>
#include <velmora/webauthn/webauthn.hpp>

namespace velmora::webauthn {

enum class Failure : std::uint8_t { Cancelled, UserVerificationRequired, Internal };

[[nodiscard]] std::string_view failure_name(Failure failure);

// A failing HRESULT of a WebAuthn call: NTE_USER_CANCELLED is the user's cancelling, any
// other is Internal.
[[nodiscard]] Failure failure_of(Hresult result);

}  // namespace velmora::webauthn
