#pragma once
// The value of an "Authorization" header carrying a bearer token: "Bearer " and the token,
// built in place, so that the header value is the request's only ordinary copy of the token.
// Callers wipe it once the request is sent.

#include <string>
#include <velmora/crypto/locked_text.hpp>

namespace velmora::storage {

[[nodiscard]] std::string bearer_value(const crypto::LockedText& token);

}  // namespace velmora::storage
