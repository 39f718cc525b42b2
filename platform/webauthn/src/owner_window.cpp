/*
 * Keeps the set of live window handles under one mutex. Handles are looked up by address and not
 * dereferenced, so asking about a null or destroyed one is allowed.
 */
#include <mutex>
#include <set>
#include <velmora/webauthn/owner_window.hpp>

namespace velmora::webauthn {

struct OwnerWindow {};

namespace {

struct Windows {
    std::mutex mutex;
    std::set<const OwnerWindow*> alive;  // guarded by mutex
};

Windows& windows() {
    static Windows all;
    return all;
}

}  // namespace

OwnerWindow* create_owner_window() {
    auto* window = new OwnerWindow;
    const std::lock_guard lock(windows().mutex);
    windows().alive.insert(window);
    return window;
}

void destroy_owner_window(OwnerWindow* window) {
    {
        const std::lock_guard lock(windows().mutex);
        // Erasing decides who deletes: a null or already destroyed handle isn't in the set and is
        // left alone.
        if (windows().alive.erase(window) == 0) return;
    }
    delete window;
}

bool owner_window_alive(const OwnerWindow* window) {
    const std::lock_guard lock(windows().mutex);
    return windows().alive.contains(window);
}

std::size_t live_owner_windows() {
    const std::lock_guard lock(windows().mutex);
    return windows().alive.size();
}

}  // namespace velmora::webauthn
