/*
 * Keeps the process's list of power callbacks. A registration is checked, makes sure that the
 * logind watch runs and then joins the list; the watch's thread calls the list's callbacks in the
 * order they registered.
 */
#include <deque>
#include <mutex>
#include <vector>
#include <velmora/shell/power_notice.hpp>

#include "logind_sleep_watch.hpp"

namespace velmora::shell {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<const PowerSubscription*> subscriptions;  // guarded by mutex
    // A deque, because adding at the end leaves the earlier elements in place; the handles given
    // out point to them.
    std::deque<PowerRegistration> handles;                // guarded by mutex
};

// Never destroyed: the bus's thread may deliver while the process ends.
Registry& registry() {
    static auto* const held = new Registry;
    return *held;
}

void deliver_to_subscriptions(std::uint32_t type) {
    std::vector<const PowerSubscription*> subscriptions;
    {
        const std::lock_guard lock(registry().mutex);
        // Copied so that no lock is held during the callbacks: one that registers another would
        // otherwise wait for itself.
        subscriptions = registry().subscriptions;
    }
    for (const PowerSubscription* subscription : subscriptions) {
        subscription->callback(subscription->context, type, nullptr);
    }
}

}  // namespace

bool is_callback_registration(const PowerSubscription* recipient, std::uint32_t flags) {
    return flags == kNotifyCallback && recipient != nullptr && recipient->callback != nullptr;
}

PowerNotifyHandle register_suspend_resume_notification(const PowerSubscription* recipient,
                                                       std::uint32_t flags) {
    if (!is_callback_registration(recipient, flags)) return nullptr;
    Registry& shared = registry();
    const std::lock_guard lock(shared.mutex);
    // Started before the recipient is added, so a failure leaves nothing behind. An event that
    // comes at once waits for the lock and then finds the recipient.
    if (!start_logind_sleep_watch(deliver_to_subscriptions)) return nullptr;
    shared.subscriptions.push_back(recipient);
    return &shared.handles.emplace_back(PowerRegistration{recipient});
}

}  // namespace velmora::shell
