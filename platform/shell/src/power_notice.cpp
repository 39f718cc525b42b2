#include <deque>
#include <thread>
#include <velmora/shell/power_notice.hpp>

#include "logind_sleep_watch.hpp"

namespace velmora::shell {

struct PowerRegistration {
    const PowerSubscription* subscription;
};

namespace {

struct Registry {
    std::mutex mutex;
    PowerNoticeTrigger* trigger = nullptr;                    // guarded by mutex
    std::vector<const PowerSubscription*> bus_subscriptions;  // guarded by mutex
    std::deque<PowerRegistration> handles;                    // guarded by mutex
};

// Never destroyed: the bus's thread may deliver while the process ends.
Registry& registry() {
    static auto* const held = new Registry;
    return *held;
}

void call_each(const std::vector<const PowerSubscription*>& subscriptions, std::uint32_t type) {
    for (const PowerSubscription* subscription : subscriptions) {
        subscription->callback(subscription->context, type, nullptr);
    }
}

void deliver_to_bus_subscriptions(std::uint32_t type) {
    std::vector<const PowerSubscription*> subscriptions;
    {
        const std::lock_guard lock(registry().mutex);
        subscriptions = registry().bus_subscriptions;
    }
    call_each(subscriptions, type);
}

}  // namespace

PowerNotifyHandle register_suspend_resume_notification(const PowerSubscription* recipient,
                                                       std::uint32_t flags) {
    if (flags != kNotifyCallback || recipient == nullptr || recipient->callback == nullptr) {
        return nullptr;
    }
    Registry& shared = registry();
    const std::lock_guard lock(shared.mutex);
    if (shared.trigger != nullptr) {
        const std::lock_guard own(shared.trigger->mutex_);
        shared.trigger->subscriptions_.push_back(recipient);
    } else {
        if (!start_logind_sleep_watch(deliver_to_bus_subscriptions)) return nullptr;
        shared.bus_subscriptions.push_back(recipient);
    }
    return &shared.handles.emplace_back(PowerRegistration{recipient});
}

PowerNoticeTrigger::PowerNoticeTrigger() {
    const std::lock_guard lock(registry().mutex);
    registry().trigger = this;
}

PowerNoticeTrigger::~PowerNoticeTrigger() {
    const std::lock_guard lock(registry().mutex);
    registry().trigger = nullptr;
}

void PowerNoticeTrigger::fire(std::uint32_t type) {
    std::vector<const PowerSubscription*> subscriptions;
    {
        const std::lock_guard lock(mutex_);
        subscriptions = subscriptions_;
    }
    std::thread([&subscriptions, type] { call_each(subscriptions, type); }).join();
}

}  // namespace velmora::shell
