// Linked into every test program: when one test runs longer than VELMORA_TEST_HANG_SECONDS
// (240 by default), or the program is still alive that long after its last test, this prints
// which test it is and every thread's stack to stderr, once. It ends nothing itself: ctest's
// timeout does that, so a hang shows its cause in the output instead of only eating time.

#include <dirent.h>
#include <execinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

using WatchClock = std::chrono::steady_clock;

std::atomic<int> stacks_left{0};

void print_own_stack(int) {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_print_stack_trace();
#else
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
#endif
    stacks_left.fetch_sub(1);
}

// Each thread prints its own stack from a signal handler, one after the other.
void print_every_stack() {
    struct sigaction action {};
    action.sa_handler = print_own_stack;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGURG, &action, nullptr);
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return;
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    while (const dirent* entry = ::readdir(tasks)) {
        const int tid = std::atoi(entry->d_name);
        if (tid <= 0 || tid == self) continue;
        std::fprintf(stderr, "--- thread %d\n", tid);
        stacks_left.store(1);
        if (::syscall(SYS_tgkill, ::getpid(), tid, SIGURG) != 0) continue;
        const auto give_up = WatchClock::now() + std::chrono::seconds(5);
        while (stacks_left.load() > 0 && WatchClock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::closedir(tasks);
}

// What runs now and since when. Never freed: the watching thread may outlive every static.
struct WatchState {
    std::mutex mutex;
    std::string what = "before the first test";
    WatchClock::time_point since = WatchClock::now();
    std::chrono::seconds limit{240};

    void arm(std::string now_running) {
        std::lock_guard lock(mutex);
        what = std::move(now_running);
        since = WatchClock::now();
    }
};

WatchState* const watch_state = new WatchState;

void watch() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::string what;
        {
            std::lock_guard lock(watch_state->mutex);
            if (WatchClock::now() - watch_state->since < watch_state->limit) continue;
            what = watch_state->what;
        }
        std::fprintf(stderr, "\n[ HANG     ] %s: over %lld s; the threads' stacks follow\n",
                     what.c_str(), static_cast<long long>(watch_state->limit.count()));
        print_every_stack();
        std::fflush(stderr);
        return;
    }
}

class HangWatch : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo& test) override {
        watch_state->arm(std::string(test.test_suite_name()) + "." + test.name());
    }
    void OnTestEnd(const ::testing::TestInfo&) override { watch_state->arm("between tests"); }
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        watch_state->arm("after the last test");
    }
};

// gtest owns the listener; the program's end never waits for the watching thread.
const bool installed = [] {
    const char* set = std::getenv("VELMORA_TEST_HANG_SECONDS");
    if (set != nullptr && std::atoi(set) > 0) watch_state->limit = std::chrono::seconds(std::atoi(set));
    ::testing::UnitTest::GetInstance()->listeners().Append(new HangWatch);
    std::thread(watch).detach();
    return true;
}();

}  // namespace
