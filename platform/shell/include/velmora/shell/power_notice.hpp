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
// The code that registers is given a PowerNoticeSource by the object it serves (the application
// state): the program's is register_suspend_resume_notification, a test's delivers the events
// the test fires.
//
// Threads: registration may be used from any thread; the callbacks of one event run one after
// the other on the notice thread.

#include <cstdint>
#include <functional>

namespace velmora::shell {

using PowerCallback = std::uint32_t (*)(void* context, std::uint32_t type, void* setting);

struct PowerSubscription {
    PowerCallback callback = nullptr;
    void* context = nullptr;
};

inline constexpr std::uint32_t kNotifyCallback = 2;         // DEVICE_NOTIFY_CALLBACK
inline constexpr std::uint32_t kPowerSuspend = 4;           // PBT_APMSUSPEND
inline constexpr std::uint32_t kPowerResumeAutomatic = 18;  // PBT_APMRESUMEAUTOMATIC

// What a handle points to: the registration it answered, kept by the source that took it.
struct PowerRegistration {
    const PowerSubscription* subscription = nullptr;
};
using PowerNotifyHandle = const PowerRegistration*;

using PowerNoticeSource =
    std::function<PowerNotifyHandle(const PowerSubscription* recipient, std::uint32_t flags)>;

// Whether a registration is one that notices can be delivered to: a subscription with a
// callback, asked for with kNotifyCallback alone.
[[nodiscard]] bool is_callback_registration(const PowerSubscription* recipient,
                                            std::uint32_t flags);

[[nodiscard]] PowerNotifyHandle register_suspend_resume_notification(
    const PowerSubscription* recipient, std::uint32_t flags);

}  // namespace velmora::shell
