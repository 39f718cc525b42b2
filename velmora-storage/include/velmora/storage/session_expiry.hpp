#pragma once
// The process-wide session-expired flag: set when the account service answers a request with
// 401 (the session token is no longer accepted), cleared by a new sign-in. Background work
// that needs the account service (the drive's network retry) reads it before trying again.
// Plain atomic reads and writes from any thread.

namespace velmora::storage {

[[nodiscard]] bool session_expired();
void set_session_expired(bool expired);

}  // namespace velmora::storage
