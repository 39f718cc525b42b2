/*
 * Turns logind's sleep signal into suspend and resume events. The first start opens the bus, takes
 * the inhibitor and subscribes, and only then hands the connection to a detached thread. From then
 * on the signal handler, the delivery and the changes of the inhibitor all run on that thread, one
 * message at a time.
 */
#include "logind_sleep_watch.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <velmora/shell/power_notice.hpp>

namespace velmora::shell {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// A delay inhibitor on sleep: the descriptor logind watches, or -1 when it refused one.
int take_delay_inhibitor(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Stays -1 if the call or the read fails; a failed duplication gives -1 too.
    int held = -1;
    if (sd_bus_call_method(bus, kLogind, kLogindPath, kManager, "Inhibit", &error, &reply, "ssss",
                           "sleep", "Velmora", "Blocco della sessione prima della sospensione",
                           "delay") >= 0) {
        int descriptor = -1;
        // The reply owns its descriptor; ours must outlive it.
        if (sd_bus_message_read(reply, "h", &descriptor) >= 0) {
            // The 3 keeps the copy clear of the standard streams. Close-on-exec matters because a
            // started program that inherited the copy would keep the inhibitor alive after it is
            // closed here.
            held = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
        }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return held;
}

// Has no lock, since only the bus thread uses it once run has begun.
class SleepWatch {
  public:
    SleepWatch(sd_bus* bus, int inhibitor, std::function<void(std::uint32_t)> deliver)
        : bus_(bus), inhibitor_(inhibitor), deliver_(std::move(deliver)) {}

    void on_prepare_for_sleep(bool suspending) {
        if (suspending) {
            // Closing the descriptor tells logind that it may go on, so the delivery has to return
            // first.
            deliver_(kPowerSuspend);
            if (inhibitor_ >= 0) ::close(inhibitor_);
            inhibitor_ = -1;
            return;
        }
        // Asks only when none is held, so a resume without a suspend before it does not leak a
        // descriptor. If logind refuses, the event is still delivered and the next resume asks
        // again.
        if (inhibitor_ < 0) inhibitor_ = take_delay_inhibitor(bus_);
        deliver_(kPowerResumeAutomatic);
    }

    // Until the bus connection ends.
    void run() {
        for (;;) {
            // Above zero, a step was done and more may be queued, so it is called again; only at
            // zero does the thread wait, without a time limit.
            const int processed = sd_bus_process(bus_, nullptr);
            if (processed < 0) return;
            if (processed > 0) continue;
            if (sd_bus_wait(bus_, UINT64_MAX) < 0) return;
        }
    }

  private:
    sd_bus* bus_;
    int inhibitor_;
    std::function<void(std::uint32_t)> deliver_;
};

int prepare_for_sleep_signal(sd_bus_message* message, void* watch, sd_bus_error* /*error*/) {
    int suspending = 0;
    if (sd_bus_message_read(message, "b", &suspending) >= 0) {
        static_cast<SleepWatch*>(watch)->on_prepare_for_sleep(suspending != 0);
    }
    // Zero lets the bus go on with the message; one that could not be read is passed over.
    return 0;
}

// Connected and with an inhibitor, or nothing at all.
SleepWatch* connect_watch(std::function<void(std::uint32_t)>& deliver) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return nullptr;
    const int inhibitor = take_delay_inhibitor(bus);
    // Without an inhibitor the machine would not wait for the callbacks, so this counts as a
    // failed start.
    if (inhibitor < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    auto* watch = new SleepWatch(bus, inhibitor, std::move(deliver));
    // With no slot asked for, the match lasts as long as the connection and keeps the raw pointer,
    // so the watch must live as long too.
    if (sd_bus_match_signal(bus, nullptr, kLogind, kLogindPath, kManager, "PrepareForSleep",
                            prepare_for_sleep_signal, watch) < 0) {
        ::close(inhibitor);
        sd_bus_unref(bus);
        delete watch;
        return nullptr;
    }
    return watch;
}

}  // namespace

bool start_logind_sleep_watch(std::function<void(std::uint32_t type)> deliver) {
    static std::mutex mutex;
    static bool running = false;
    const std::lock_guard lock(mutex);
    // The first call's `deliver` gets the events; one given later is dropped.
    if (running) return true;
    SleepWatch* watch = connect_watch(deliver);
    if (watch == nullptr) return false;
    // Lives with the process: logind's signals may come until the very end.
    std::thread([watch] { watch->run(); }).detach();
    running = true;
    return true;
}

}  // namespace velmora::shell
