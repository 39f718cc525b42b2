#pragma once
// The process-wide state of the account-service session, two cells read and written without a
// lock from any thread (plain atomic loads and stores; no reader needs the two to agree):
//
// - the session-expired flag: set when the account service answers a request with 401 (the
//   session token is no longer accepted) or when the known expiry has passed; cleared only by
//   a new sign-in (reset_session_state). Background work that needs the account service (the
//   drive's network retry) reads it before trying again;
// - the session expiry: Unix seconds as the service last announced them; 0 stands for "not
//   known", so a stored 0 reads back as none.

#include <cstdint>
#include <optional>

namespace velmora::storage {

[[nodiscard]] bool session_expired();
void set_session_expired(bool expired);
void mark_session_expired();

// After a sign-in that yields a session token: the flag cleared, no expiry known.
void reset_session_state();

void set_session_expiry(std::uint64_t unix_seconds);
[[nodiscard]] std::optional<std::uint64_t> session_expiry();

}  // namespace velmora::storage
