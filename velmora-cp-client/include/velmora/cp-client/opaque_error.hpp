#pragma once
// Why an OPAQUE step failed, with the texts the sign-in shows for a failed start or a refused
// server message. A failed finish (above all a wrong password) is always InvalidLogin; the
// sign-in never shows its cause.

#include <cstdint>
#include <expected>
#include <string_view>

namespace velmora::cp_client {

enum class OpaqueError : std::uint8_t {
    Internal,         // a message of the wrong size, bytes that are no group element
    Serialization,    // a message that cannot be read at all
    IdentityElement,  // a received element is the identity
    InvalidLogin,     // the envelope or the server's MAC did not check out
};

inline constexpr std::string_view kOpaqueInternalText = "Internal error encountered";
inline constexpr std::string_view kOpaqueSerializationText =
    "Error with serializing / deserializing protocol messages";
inline constexpr std::string_view kOpaqueIdentityText =
    "Identity group element was encountered during deserialization, which is\ninvalid";
inline constexpr std::string_view kOpaqueInvalidLoginText = "login fallito (password errata?)";

[[nodiscard]] std::string_view opaque_error_text(OpaqueError error);

template <class T>
using OpaqueResult = std::expected<T, OpaqueError>;

}  // namespace velmora::cp_client
