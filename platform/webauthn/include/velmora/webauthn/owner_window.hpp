#pragma once
// The owner window of the WebAuthn dialogs (an HWND on Windows): made before a call so the
// dialogs open in front of the user's window, and removed after it. Here it is a token the
// authenticator checks: a call given no window, or one already removed, fails E_INVALIDARG.
//
// Threads: any thread may make, remove and count windows.

#include <cstddef>

namespace velmora::webauthn {

struct OwnerWindow;

// Never null.
[[nodiscard]] OwnerWindow* create_owner_window();
void destroy_owner_window(OwnerWindow* window);

[[nodiscard]] bool owner_window_alive(const OwnerWindow* window);
// How many are made and not yet removed, for tests.
[[nodiscard]] std::size_t live_owner_windows();

}  // namespace velmora::webauthn
