/*
 * Runs the shell in process on a virtual clock and checks what the watch over a signed-in session
 * does once that session ends. A test starts the watch, changes the expiry state or the session,
 * moves time on by one 5 s check, and then reads the log line, the page's events and whether the
 * key is still there. The expiry state and watch_running belong to the whole process, so the
 * fixture resets the first and the tests wait for the watch to end.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <velmora/app/config_file.hpp>
#include <velmora/app/session_expiry_watch.hpp>
#include <velmora/app/unix_clock.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/storage/session_expiry.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "page_frames.hpp"
#include "running_shell.hpp"
#include "virtual_time.hpp"
#include "writing_disk.hpp"

namespace velmora::app::session_expiry_watch_test {
namespace {

using namespace std::chrono_literals;
using testing::event;
using testing::events_until_quiet;
using testing::VirtualClock;

// A signed-in shell on the virtual clock, with the close action given and a fresh account
// session, whose log goes to a file of its own.
class WatchedShell {
  public:
    // The shell already runs when this body starts, but the watch does not: the close action and
    // the key are in place before sign_in starts it.
    explicit WatchedShell(const char* action) {
        env.set("VELMORA_DIAG_FILE", log.string());
        // An earlier case may have left the session marked as expired.
        storage::reset_session_state();
        Config config = default_config();
        config.close_action = action;
        config.diag_consent = "manual";  // the setup step's consent task stays silent
        EXPECT_TRUE(save_config(shell.state().config_path, config));
        shell.with_session([](Session& session) {
            session.user_key = std::make_shared<const crypto::LockedKey>(crypto::SymKey{9});
        });
    }
    // Runs before the members are destroyed, so the expiry state is cleared while the shell is
    // still up.
    ~WatchedShell() { storage::reset_session_state(); }

    void sign_in() {
        shell.on_main([](desktop::App& app) {
            start_session_expiry_watch(app);
            return 0;
        });
    }

    // The setup step's consent task sleeps on the same clock as the watch, with the same 5 s
    // period from the same start, so each check wakes both.
    static constexpr int kSleepersWhileWatching = 2;

    // The watch's next look, 5 s after it went to sleep.
    void next_check() {
        // Time may move only when both tasks are asleep; a task that went to sleep after the
        // advance would miss it. A failed ASSERT leaves this helper, not the test that called it.
        ASSERT_TRUE(clock->sleeping(kSleepersWhileWatching));
        ASSERT_TRUE(clock->advance_wakes(5s, kSleepersWhileWatching));
    }

    // Waits in real time, at most 5 s, because the woken watch finishes on another thread.
    bool watch_ended() {
        const auto give_up = std::chrono::steady_clock::now() + 5s;
        while (watch_running && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(1ms);
        return !watch_running;
    }

    bool signed_in() {
        bool present = false;
        shell.with_session([&](Session& session) { present = session.user_key != nullptr; });
        return present;
    }

    // Drops only the key, without an event or a log line of its own.
    void sign_out() {
        shell.with_session([](Session& session) { session.user_key.reset(); });
    }

    // Skips the other timing lines. "[timing] " is 9 characters long, so substr(9) leaves the text
    // from "sessione.fine" on.
    std::vector<std::string> end_lines() {
        std::ifstream file(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            if (line.starts_with("[timing] sessione.fine")) lines.push_back(line.substr(9));
        return lines;
    }

    // The order of these members matters: log needs the folder, the shell needs the clock, and the
    // page needs the port and token of a running shell.
    storage::testing::TempFolder folder;
    storage::testing::ScopedEnv env;
    std::filesystem::path log = folder.path() / "diag.log";
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    testing::RunningShell shell{clock};
    desktop::testing::Page page{shell.port(), shell.token()};
};

TEST(SessionExpiryWatchTest, AnEndedSessionIsLoggedAndActedOnByTheCloseAction) {
    struct Case {
        bool answered_401;
        bool expiry_passed;
        const char* action;
        const char* line;
        std::vector<nlohmann::json> events;
        bool still_signed_in;
    };
    // The third case sets both causes: the 401 is the one named in the log. With "lock" the expiry
    // event comes before the lock event and the key is gone; with "keep" the user stays signed in.
    const std::vector<Case> cases = {
        {true,
         false,
         "keep",
         "sessione.fine motivo=401 azione=keep",
         {event("sessione-scaduta")},
         true},
        {false,
         true,
         "lock",
         "sessione.fine motivo=prevista azione=lock",
         {event("sessione-scaduta"), event("sessione-bloccata")},
         false},
        {true,
         true,
         "keep",
         "sessione.fine motivo=401 azione=keep",
         {event("sessione-scaduta")},
         true},
    };
    for (const Case& c : cases) {
        WatchedShell watched(c.action);
        watched.sign_in();
        if (c.answered_401) storage::set_session_expired(true);
        // An expiry equal to the clock has passed.
        if (c.expiry_passed) storage::set_session_expiry(unix_now_secs());
        watched.next_check();
        EXPECT_TRUE(watched.watch_ended()) << c.line;
        EXPECT_EQ(watched.end_lines(), std::vector<std::string>{c.line});
        EXPECT_EQ(events_until_quiet(watched.page), c.events) << c.line;
        EXPECT_EQ(watched.signed_in(), c.still_signed_in) << c.line;
        // The error keeps its expiry code after the watch has ended, also in the case where no 401
        // was set.
        EXPECT_NE(session_expired_error("rete assente").find("err.sessione.scaduta"),
                  std::string::npos)
            << c.line;
    }
}

TEST(SessionExpiryWatchTest, QuitDuringACopyIsTheGuardedQuitWithoutTheExpiryEvent) {
    WatchedShell watched("quit");
    testing::WritingDisk disk(watched.shell.state());
    watched.sign_in();
    storage::set_session_expired(true);
    // Written before the check, so the watch finds a copy in progress when it acts.
    disk.write(disk.open("/copia.bin"));
    watched.next_check();
    EXPECT_TRUE(watched.watch_ended());
    EXPECT_EQ(watched.end_lines(),
              std::vector<std::string>{"sessione.fine motivo=401 azione=quit"});
    // The payload 1 matches the one open copy. The list is compared whole, so a sessione-scaduta
    // event would fail it.
    EXPECT_EQ(events_until_quiet(watched.page),
              std::vector<nlohmann::json>{event("quit-copia-in-corso", 1)});
    EXPECT_TRUE(watched.signed_in()) << "the program stays";
}

TEST(SessionExpiryWatchTest, TwoSignInsGiveOneWatchAndASignOutEndsItSilently) {
    WatchedShell watched("lock");
    watched.sign_in();
    watched.sign_in();
    ASSERT_TRUE(watched.clock->sleeping(WatchedShell::kSleepersWhileWatching));
    // The consent task and one watch make 2; a second watch would make 3.
    EXPECT_EQ(watched.clock->sleepers(), WatchedShell::kSleepersWhileWatching);
    watched.next_check();
    ASSERT_TRUE(watched.clock->sleeping(WatchedShell::kSleepersWhileWatching))
        << "a live session is looked at again";
    EXPECT_EQ(watched.clock->sleepers(), WatchedShell::kSleepersWhileWatching);
    EXPECT_TRUE(watch_running);

    watched.sign_out();
    // The watch notices the missing key only at its next look.
    watched.next_check();
    EXPECT_TRUE(watched.watch_ended());
    EXPECT_TRUE(watched.end_lines().empty());
    EXPECT_TRUE(events_until_quiet(watched.page).empty());

    watched.sign_in();
    EXPECT_TRUE(watch_running) << "the next sign-in starts a new watch";
    // sign_in starts a watch but puts no key back, so this one ends at its first look.
    watched.next_check();
    EXPECT_TRUE(watched.watch_ended());
}

}  // namespace
}  // namespace velmora::app::session_expiry_watch_test
