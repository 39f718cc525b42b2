/*
 * Stands in for the system's power events: sources collect registrations in a shared record, and
 * fire calls their callbacks on a new thread and waits for it.
 */
#include <deque>
#include <mutex>
#include <thread>
#include <vector>
#include <velmora/shell/testing/power_notice_trigger.hpp>

namespace velmora::shell::testing {

struct PowerNoticeTrigger::Registrations {
    std::mutex mutex;
    // A deque keeps its elements in place as it grows, so the handles given out stay valid.
    std::deque<PowerRegistration> taken;  // guarded by mutex
};

PowerNoticeTrigger::PowerNoticeTrigger() : registrations_(std::make_shared<Registrations>()) {}

PowerNoticeSource PowerNoticeTrigger::source() const {
    return [registrations = registrations_](const PowerSubscription* recipient,
                                            std::uint32_t flags) -> PowerNotifyHandle {
        if (!is_callback_registration(recipient, flags)) return nullptr;
        const std::lock_guard lock(registrations->mutex);
        return &registrations->taken.emplace_back(PowerRegistration{recipient});
    };
}

void PowerNoticeTrigger::fire(std::uint32_t type) const {
    std::vector<const PowerSubscription*> subscriptions;
    {
        // The lock covers only the copying, so a callback may register another; that one is first
        // called at the next fire.
        const std::lock_guard lock(registrations_->mutex);
        for (const PowerRegistration& registration : registrations_->taken)
            subscriptions.push_back(registration.subscription);
    }
    // Capturing the local list by reference works because of the join. A caller must not hold a
    // lock that a callback needs, or both would wait forever.
    std::thread([&subscriptions, type] {
        for (const PowerSubscription* subscription : subscriptions)
            subscription->callback(subscription->context, type, nullptr);
    }).join();
}

}  // namespace velmora::shell::testing
