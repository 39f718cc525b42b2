/*
 * Tests power notices at two levels: through a trigger that fires events by hand, and through the
 * platform's own registration in the cases where it must refuse. Each subscription pairs the
 * record callback with a Listener as its context. When the trigger fires, the callback appends a
 * Delivery to a list shared by the listeners under one mutex, and the test then compares that list
 * with what it registered.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <velmora/shell/power_notice.hpp>
#include <velmora/shell/testing/power_notice_trigger.hpp>

namespace velmora::shell::power_notice_test {
namespace {

using testing::PowerNoticeTrigger;

// One run of the callback as seen from inside it, kept so that the checks can be made later on the
// test's own thread.
struct Delivery {
    std::string who;
    std::uint32_t type = 0;
    bool on_caller_thread = false;
    bool had_setting = false;
};

// The context handed to the callback. The mutex and the list are borrowed from the test and shared
// between listeners, so they must outlive the registrations.
struct Listener {
    std::string name;
    std::thread::id caller;
    std::mutex* mutex;
    std::vector<Delivery>* deliveries;
};

// Slow on purpose: fire() must wait for it.
std::uint32_t record(void* context, std::uint32_t type, void* setting) {
    auto& listener = *static_cast<Listener*>(context);
    // The sleep comes before the append, so a fire() that returned early would leave the list
    // short and fail the size check. It is also outside the lock, so listeners do not hold each
    // other up while sleeping.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::lock_guard lock(*listener.mutex);
    listener.deliveries->push_back(
        {listener.name, type, std::this_thread::get_id() == listener.caller, setting != nullptr});
    return 0;
}

TEST(PowerNoticeTest, FiredEventsReachEveryRegistrationOnANoticeThreadBeforeFireReturns) {
    std::mutex mutex;
    std::vector<Delivery> deliveries;
    Listener first{"first", std::this_thread::get_id(), &mutex, &deliveries};
    Listener second{"second", std::this_thread::get_id(), &mutex, &deliveries};
    const PowerSubscription first_record{record, &first};
    const PowerSubscription second_record{record, &second};

    // Declared after the listeners and subscriptions, so it is destroyed before the objects its
    // registrations were given.
    const PowerNoticeTrigger trigger;
    const PowerNoticeSource register_notices = trigger.source();
    EXPECT_NE(register_notices(&first_record, kNotifyCallback), nullptr);
    EXPECT_NE(register_notices(&second_record, kNotifyCallback), nullptr);
    trigger.fire(kPowerSuspend);
    // The entries were written on another thread, so the list is read under the same mutex that
    // guarded the writes.
    const std::lock_guard lock(mutex);
    ASSERT_EQ(deliveries.size(), 2u);
    // Pairing entry 0 with "first" and entry 1 with "second" also fixes the order: listeners are
    // called in the order they registered.
    for (const auto& [delivery, who] :
         {std::pair{deliveries[0], "first"}, {deliveries[1], "second"}}) {
        EXPECT_EQ(delivery.who, who);
        EXPECT_EQ(delivery.type, kPowerSuspend);
        EXPECT_FALSE(delivery.on_caller_thread);
        EXPECT_FALSE(delivery.had_setting);
    }
}

// By the platform's registration, which refuses before it looks for the bus, and by the tests'.
TEST(PowerNoticeTest, OnlyACallbackRegistrationIsTaken) {
    const PowerNoticeTrigger trigger;
    // The null context is acceptable only because these registrations are refused; record
    // dereferences its context, so this subscription must never be fired.
    const PowerSubscription valid{record, nullptr};
    const PowerSubscription without_callback{nullptr, nullptr};
    struct Case {
        const PowerSubscription* recipient;
        std::uint32_t flags;
    };
    // Flag 0 asks for window messages, which nothing here can receive.
    for (const PowerNoticeSource& register_notices :
         {PowerNoticeSource(register_suspend_resume_notification), trigger.source()}) {
        // Each case breaks one condition: the first two have a good callback but the wrong flags,
        // the last two have the right flag but no callback or no subscription at all.
        for (const Case c :
             {Case{&valid, 0}, Case{&valid, 1}, Case{&without_callback, kNotifyCallback},
              Case{nullptr, kNotifyCallback}}) {
            EXPECT_EQ(register_notices(c.recipient, c.flags), nullptr) << c.flags;
        }
    }
}

TEST(PowerNoticeTest, WithoutASystemBusTheRegistrationFails) {
    const char* before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied into a string because setenv may invalidate the pointer from getenv. The optional
    // keeps "was not set" apart from "was set to an empty value", so that the end of the test can
    // restore either state.
    const std::optional<std::string> saved =
        before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velmora-system-bus", 1);
    const PowerSubscription subscription{record, nullptr};
    EXPECT_EQ(register_suspend_resume_notification(&subscription, kNotifyCallback), nullptr);
    if (saved) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

}  // namespace
}  // namespace velmora::shell::power_notice_test
