#pragma once
// The session expiry watch: while a user is signed in it looks every 5 s of the state's shell
// clock whether the account service has ended the session, by a 401 answer (reason "401", which
// wins when both hold) or by the announced expiry time passing (reason "prevista"). Then it marks
// the session expired, so later failures of service commands read "err.sessione.scaduta", logs
// "sessione.fine motivo=… azione=…" and does what the close action says: "keep" sends
// "sessione-scaduta", "lock" sends it and requests the session lock, "quit" runs the guarded quit
// on the main thread without an event. It acts once and ends; it ends silently when nobody is
// signed in any more or the run manages no application state.
//
// At most one watch runs: start_session_expiry_watch, called at the end of every successful
// sign-in, starts one only when watch_running was false, and every end of the watch (its frame
// destroyed with the runtime included) sets the flag back, so the next sign-in starts a new one.

#include <atomic>
#include <velmora/desktop/desktop_app.hpp>
#include <velmora/types/task.hpp>

namespace velmora::app {

extern std::atomic<bool> watch_running;

void start_session_expiry_watch(desktop::App app);

[[nodiscard]] Task<void> session_expiry_watch(desktop::App app);

}  // namespace velmora::app
