#pragma once
// Power notices, registered as RegisterSuspendResumeNotification takes them: a subscription
// record {callback, context} with the flag kNotifyCallback asks for the callback to be called,
// on a notice thread of its own, with the power event type (kPowerSuspend before the machine
// sleeps, kPowerResumeAutomatic after it wakes) and no setting. The record must stay allocated
// for the life of the process; the registration is never undone. The handle answered only tells
// success: null when the registration failed (another flag, no callback, no source of notices).
//
// On Linux the notices come from logind's PrepareForSleep signal on the system bus. A delay
// inhibitor on "sleep" is held meanwhile, so the machine waits (up to logind's own limit) for
// the suspend callbacks to return; it is let go once they have, and taken again after the
// resume. Without a system bus, or without logind on it, the registration fails.
//
// While a PowerNoticeTrigger lives, registrations go to it instead of the bus and fire()
// delivers an event to them as the bus's thread would: this is how tests suspend the machine.
//
// Threads: registration and the trigger may be used from any thread; the callbacks of one event
// run one after the other on the notice thread.

#include <cstdint>
#include <mutex>
#include <vector>

namespace velmora::shell {

using PowerCallback = std::uint32_t (*)(void* context, std::uint32_t type, void* setting);

struct PowerSubscription {
    PowerCallback callback = nullptr;
    void* context = nullptr;
};

inline constexpr std::uint32_t kNotifyCallback = 2;         // DEVICE_NOTIFY_CALLBACK
inline constexpr std::uint32_t kPowerSuspend = 4;           // PBT_APMSUSPEND
inline constexpr std::uint32_t kPowerResumeAutomatic = 18;  // PBT_APMRESUMEAUTOMATIC

struct PowerRegistration;
using PowerNotifyHandle = const PowerRegistration*;

[[nodiscard]] PowerNotifyHandle register_suspend_resume_notification(
    const PowerSubscription* recipient, std::uint32_t flags);

// Takes the registrations made while it lives; one at a time.
class PowerNoticeTrigger {
  public:
    PowerNoticeTrigger();
    ~PowerNoticeTrigger();
    PowerNoticeTrigger(const PowerNoticeTrigger&) = delete;
    PowerNoticeTrigger& operator=(const PowerNoticeTrigger&) = delete;

    // Calls every registered callback with `type` on a thread of its own; returns once they
    // all have.
    void fire(std::uint32_t type);

  private:
    friend PowerNotifyHandle register_suspend_resume_notification(const PowerSubscription*,
                                                                  std::uint32_t);

    std::mutex mutex_;
    std::vector<const PowerSubscription*> subscriptions_;  // guarded by mutex_
};

}  // namespace velmora::shell
