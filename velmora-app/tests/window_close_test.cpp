/*
 * Runs a whole shell and checks what closing the main window does under the configured close
 * action: hide, sign out or quit. A test saves the action first, then sends the close event on the
 * main thread, and finally reads the window, the session, the page's events or the exit code. The
 * sign-out finishes after the close returns, so the tests poll for it with a deadline. Commands
 * sent by the page cover the answers to the lock warning and the forced quit.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <thread>
#include <velmora/app/config_file.hpp>
#include <velmora/app/window_actions.hpp>
#include <velmora/desktop/testing/running_app.hpp>

#include "page_frames.hpp"
#include "running_shell.hpp"
#include "writing_disk.hpp"

namespace velmora::app::window_close_test {
namespace {

using testing::RunningShell;

void set_close_action(RunningShell& shell, const char* action) {
    Config config = default_config();
    config.close_action = action;
    // A failed ASSERT leaves only this helper; the test that called it runs on with the failure
    // recorded.
    ASSERT_TRUE(save_config(shell.state().config_path, config));
}

// Read under the session lock, as the sign-out writes it.
bool signed_in(RunningShell& shell) {
    // Blocks the calling thread until the coroutine has taken the lock and answered, so it belongs
    // on the test's thread, not on the runtime that must run the coroutine.
    return boost::asio::co_spawn(
               shell.app().runtime(),
               [&shell]() -> Task<bool> {
                   const auto guard = co_await shell.state().session.mutex.lock();
                   co_return shell.state().session.session.user_key != nullptr;
               },
               boost::asio::use_future)
        .get();
}

void close_main(RunningShell& shell) {
    shell.on_main([](desktop::App& app) {
        desktop::WindowEvent event;
        on_window_event(app, *app.window("main"), event);
        // Holds for each action tested, quit included: the window's own close is held back and the
        // handler decides what happens.
        EXPECT_TRUE(event.close_prevented);
        return 0;
    });
}

TEST(WindowCloseTest, KeepAndUnknownWordsHideTheWindowAndTheRunGoesOn) {
    for (const char* action : {"keep", "chiudi"}) {
        RunningShell shell;
        set_close_action(shell, action);
        shell.on_main([](desktop::App& app) {
            // Shown first, since a window that was hidden all along would pass the check below
            // without proving anything.
            app.window("main")->show();
            return 0;
        });
        close_main(shell);
        EXPECT_FALSE(shell.on_main([](desktop::App& app) {
            return app.window("main")->view().visible;
        })) << action;
    }
}

TEST(WindowCloseTest, LockWithNoOpenFileHidesTheWindowAndSignsOut) {
    RunningShell shell;
    // The blanks are deliberate: the word must still be taken as "lock".
    set_close_action(shell, " lock ");
    shell.on_main([&shell](desktop::App&) {
        // Any key makes the session count as signed in; signed_in looks only at whether the
        // pointer is set.
        shell.state().session.session.user_key =
            std::make_shared<const crypto::LockedKey>(crypto::SymKey{5});
        return 0;
    });
    close_main(shell);
    // Waits at most 10 seconds, so a sign-out that never comes fails the check after the loop
    // instead of hanging the run.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (signed_in(shell) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(signed_in(shell));
    EXPECT_FALSE(shell.state().lock_requested);
    EXPECT_FALSE(
        shell.on_main([](desktop::App& app) { return app.window("main")->view().visible; }));
}

TEST(WindowCloseTest, QuitWithNothingRunningDestroysTheWindowAndExitsWithZero) {
    RunningShell shell;
    set_close_action(shell, "quit");
    // This shared pointer keeps the window object alive after the run has ended, so its final
    // state can still be read.
    std::shared_ptr<desktop::Window> window;
    shell.on_main([&window](desktop::App& app) {
        window = app.window("main");
        return 0;
    });
    close_main(shell);
    EXPECT_EQ(shell.wait_for_end(), 0);
    EXPECT_TRUE(window->view().destroyed);
}

TEST(WindowCloseTest, TheLockWarningAnswersClearTheWarningAndOnlyTheConfirmationLocks) {
    RunningShell shell;
    desktop::testing::Page page{shell.port(), shell.token()};
    shell.on_main([&shell](desktop::App&) {
        shell.state().session.session.user_key =
            std::make_shared<const crypto::LockedKey>(crypto::SymKey{5});
        return 0;
    });
    int id = 0;
    // The order matters: the cancel goes first and must leave the key in place, so that the
    // confirmation still has a session to sign out.
    for (const char* command : {"annulla_blocco_finestra", "conferma_blocco_finestra"}) {
        // Raised again in each round, because the answer before it cleared the flag.
        shell.state().lock_warning_active = true;
        page.call(++id, command, nlohmann::json::object());
        // The confirmed lock's own event may come before the answer.
        auto answer = page.next_answer();
        while (answer && !answer->contains("id")) answer = page.next_answer();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->at("ok")) << command;
        EXPECT_FALSE(shell.state().lock_warning_active) << command;
        if (id == 1) {
            EXPECT_TRUE(signed_in(shell));
        }
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (signed_in(shell) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(signed_in(shell));
}

TEST(WindowCloseTest, LockWithAFileOpenForWritingSendsItsRecordWithTheKeysInOrder) {
    RunningShell shell;
    set_close_action(shell, "lock");
    desktop::testing::Page page{shell.port(), shell.token()};
    // Declared after the shell, so it is destroyed first: its destructor takes the disk out of the
    // shell's mounts table, which must still exist then.
    testing::WritingDisk disk{shell.state()};
    // Created and held open with nothing written, which is why the event below carries null for
    // "fermo_da_secondi" and true for "nato_in_sessione".
    disk.open("/nota.txt");
    close_main(shell);
    // Compared as raw text, not as parsed JSON, so the order of the keys counts as well.
    EXPECT_EQ(testing::next_event_text(page),
              R"({"event":"lock-file-aperti","payload":{"file":[)"
              R"({"nome":"nota.txt","fermo_da_secondi":null,"nato_in_sessione":true}],)"
              R"("secondi":30}})");
}

// The page's answer to a refused quit ends the run at once.
TEST(WindowCloseTest, QuitForceOverTheBridgeEndsTheRunWithZero) {
    RunningShell shell;
    desktop::testing::Page page{shell.port(), shell.token()};
    page.call(1, "quit_force", nlohmann::json::object());
    EXPECT_EQ(shell.wait_for_end(), 0);
}

}  // namespace
}  // namespace velmora::app::window_close_test
