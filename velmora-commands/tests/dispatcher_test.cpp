/*
 * Drives the command dispatcher through a running app and a page speaking raw JSON text, so the
 * comparison covers the exact bytes of each answer. The app's handler looks commands up in the
 * program's own table, extended with test-only rows for slow, concurrent and throwing bodies. The
 * fixture numbers its frames, and the answer's leading id is checked before the rest is compared.
 * The app and the tests hold the same state object, so a test can register an operation directly
 * and then see what a command did to it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>
#include <velmora/app/operations.hpp>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/desktop/testing/running_app.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace velmora::commands::dispatcher_test {
namespace {

using desktop::testing::Page;
using desktop::testing::RunningApp;

// Rows only the tests have: a command that takes a second, and bodies that throw.
Task<void> prova_attesa(CommandContext& context) {
    // The timer sits on the coroutine's own executor and is awaited, so the wait suspends the task
    // and blocks no thread.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                    std::chrono::seconds(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
    context.call.reply.succeed("fatto");
}

// Posts eight steps to its own executor, each holding its thread for 2 ms, and answers how many
// ever ran at once.
Task<void> prova_turni(CommandContext& context) {
    const auto executor = co_await boost::asio::this_coro::executor;
    // Shared ownership, since each posted step copies the three pointers and may run while the
    // coroutine is suspended.
    auto active = std::make_shared<std::atomic<int>>(0);
    auto most = std::make_shared<std::atomic<int>>(0);
    auto done = std::make_shared<std::atomic<int>>(0);
    for (int step = 0; step < 8; ++step) {
        boost::asio::post(executor, [active, most, done] {
            const int now = ++*active;
            int seen = most->load();
            // Raises the maximum without a lock: a failed exchange reloads `seen`, and the loop
            // ends once `now` is stored or a value at least as high is already there. With `now` 1
            // and `most` 2 nothing is written.
            while (now > seen && !most->compare_exchange_weak(seen, now)) {
            }
            // Keeping the thread busy widens the window in which a second step could overlap this
            // one and be counted.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --*active;
            // Counted last, so once the coroutine reads 8 every step has already updated `most`
            // and left `active`.
            ++*done;
        });
    }
    boost::asio::steady_timer timer(executor);
    // The coroutine must suspend here: on an executor that runs one step at a time, a blocking
    // loop would keep the posted steps from starting and `done` would never reach 8. The expiry is
    // set anew each round because an expired timer completes at once.
    while (done->load() < 8) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
    context.call.reply.succeed(most->load());
}

void prova_guasto(CommandContext& /*context*/) {
    throw std::runtime_error("guasto");
}

Task<void> prova_guasto_async(CommandContext& /*context*/) {
    throw std::runtime_error("guasto in un compito");
    // Never reached, but it makes the function a coroutine: the exception then goes through the
    // task instead of leaving at the call, as it does in the synchronous row.
    co_return;
}

CommandTable test_commands() {
    CommandTable table = program_commands();
    table.add(async_command<prova_attesa>("prova_attesa"));
    table.add(async_command<prova_turni>("prova_turni"));
    table.add(sync_command<prova_guasto>("prova_guasto"));
    table.add(async_command<prova_guasto_async>("prova_guasto_async"));
    return table;
}

// The table is built once and moved into the handler, which keeps it for all calls. `state` is
// shared with the caller, not copied.
desktop::Builder builder(std::shared_ptr<app::AppState> state) {
    desktop::Builder made;
    made.manage(std::move(state))
        .invoke_handler([table = test_commands()](desktop::App& app, desktop::Call& call) {
            return dispatch(table, app, call);
        });
    return made;
}

// Member order matters: the state needs the folder's path, the app needs the state, and the page
// needs the app's port and token. Destruction runs the other way, so the folder goes last.
class DispatcherTest : public ::testing::Test {
  protected:
    storage::testing::TempFolder folder;
    std::shared_ptr<app::AppState> state =
        app::new_app_state(folder.path() / "config.json", app::Session{});
    RunningApp run{builder(state)};
    Page page{run.port(), run.token()};
    int id = 0;

    // Sends the frame with `args` as written and gives back the answer's text as it came,
    // after its id (which must be the call's).
    std::string answer(const std::string& name, const std::string& args = "{}") {
        send(name, args);
        const std::string text = next_answer_text();
        const std::string head = R"({"id":)" + std::to_string(id);
        // With id 3, `{"id":3,"ok":true,"value":null}` loses `{"id":3` and leaves what
        // `success("null")` builds. Another call's answer comes back marked, so the comparison
        // fails and shows it.
        if (!text.starts_with(head)) return "(risposta di un'altra chiamata) " + text;
        return text.substr(head.size());
    }
    void send(const std::string& name, const std::string& args = "{}") {
        // `args` is pasted in unparsed, so a test can send a repeated key, which a JSON object
        // built in code could not hold. The id is raised first, so the first frame carries 1.
        page.send_text(R"({"id":)" + std::to_string(++id) + R"(,"cmd":)" +
                       nlohmann::json(name).dump() + R"(,"args":)" + args + "}");
    }
    std::string next_answer_text() {
        for (auto text = page.next_text(); text; text = page.next_text()) {
            // Window events may arrive between answers and are skipped; a frame without `event`
            // counts as an answer.
            if (nlohmann::json::parse(*text).value("event", "") != "__window") return *text;
        }
        return "(nessuna risposta)";
    }
    static std::string failure(const std::string& error) {
        // The error goes through the JSON encoder, so quotes and control characters are escaped as
        // in the real answer. `success` instead takes ready JSON, and a string value must bring
        // its own quotes.
        return R"(,"ok":false,"error":)" + nlohmann::json(error).dump() + "}";
    }
    static std::string success(const std::string& value) {
        return R"(,"ok":true,"value":)" + value + "}";
    }
};

TEST_F(DispatcherTest, NamesMatchByteForByte) {
    EXPECT_EQ(answer("richiesta_importazione"), success("null"));
    EXPECT_EQ(answer("Richiesta_importazione"),
              failure("Command Richiesta_importazione not found"));
    // The name's trailing space is kept in the error, hence the two spaces before "not found".
    EXPECT_EQ(answer("richiesta_importazione "),
              failure("Command richiesta_importazione  not found"));
}

TEST_F(DispatcherTest, TheFirstFaultyArgumentFailsTheCallBeforeItsBody) {
    // A running operation is registered so that a body reached despite a bad argument would show
    // as a changed state below.
    const auto guard = app::begin_operation(*state, "local", "D", "export");
    const std::string prefix = "invalid args `name` for command `comando_operazione`: ";
    // Keys are matched by case, a repeated key is refused even with an equal value, and
    // `{"space":7}` reports the missing `name`, not the wrong type of `space`.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"name":"D","space":"local"})",
         "invalid args `azione` for command `comando_operazione`: missing field `azione`"},
        {R"({"name":"D","space":"local","Azione":"pausa"})",
         "invalid args `azione` for command `comando_operazione`: missing field `azione`"},
        {R"({"name":5,"space":"local","azione":"pausa"})",
         prefix + "invalid type: integer, expected a string"},
        {R"({"name":null,"space":"local","azione":"pausa"})",
         prefix + "invalid type: null, expected a string"},
        {R"({"name":"D","space":"local","azione":"pausa","name":"D"})",
         prefix + "duplicate field `name`"},
        {R"({"space":7})", prefix + "missing field `name`"},
    };
    for (const auto& [args, error] : cases)
        EXPECT_EQ(answer("comando_operazione", args), failure(error)) << args;
    EXPECT_EQ(app::operation_handle(*state, "local", "D")->state(), state::OperationState::Run);

    // The unknown key `x` is ignored, and "Local " with its capital and space still reaches the
    // operation registered under "local".
    EXPECT_EQ(
        answer("comando_operazione", R"({"x":1,"name":"D","space":"Local ","azione":"pausa"})"),
        success("true"));
    EXPECT_EQ(app::operation_handle(*state, "local", "D")->state(), state::OperationState::Pause);
}

TEST_F(DispatcherTest, ALaterRegistrationOnTheDiskLeavesTheExportListedAndStoppable) {
    const auto exporting = app::begin_operation(*state, "cloud", "D", "export");
    // Taken before the second registration, so it is the export's own control; the stop sent below
    // must arrive there and not at the later "offline" operation.
    const auto control = app::operation_handle(*state, "cloud", "D");
    const auto offline = app::begin_operation(*state, "cloud", "D", "offline");
    EXPECT_EQ(answer("stato_operazioni"),
              success(R"([{"space":"cloud","name":"D","chiave":"D","tipo":"export","fatti":0,)"
                      R"("totale":0,"interrompibile":true,"provider":null,"ruolo":null},)"
                      R"({"space":"cloud","name":"D","chiave":"D","tipo":"offline","fatti":0,)"
                      R"("totale":0,"interrompibile":false,"provider":null,"ruolo":null}])"));
    EXPECT_EQ(answer("comando_operazione", R"({"name":"D","space":"cloud","azione":"ferma"})"),
              success("true"));
    EXPECT_EQ(control->state(), state::OperationState::Stop);
}

TEST_F(DispatcherTest, TheBetaConditionsAreAskedUntilTheirDateIsStored) {
    const auto store = [this](const std::string& accepted) {
        // The stream is a temporary, so the file is flushed and closed before the next call reads
        // it.
        std::ofstream(folder.path() / "config.json") << nlohmann::json{
            {"space_dir", (folder.path() / "spazio").string()}, {"beta_accettata", accepted}};
    };
    EXPECT_EQ(answer("beta_da_accettare"), success(R"("2026-08-16")"));
    store("2026-08-16");
    EXPECT_EQ(answer("beta_da_accettare"), success("null"));
    // A stored date with a trailing space does not count as accepted: the match is exact.
    store("2026-08-16 ");
    EXPECT_EQ(answer("beta_da_accettare"), success(R"("2026-08-16")"));
}

TEST_F(DispatcherTest, LogoutRunsWithForceMissingOrNull) {
    EXPECT_EQ(answer("logout"), success("null"));
    // Null counts as missing for `force`, unlike for `name` in `comando_operazione`, where null is
    // a type error.
    EXPECT_EQ(answer("logout", R"({"force":null})"), success("null"));
    EXPECT_EQ(answer("logout", R"({"force":"si"})"),
              failure("invalid args `force` for command `logout`: invalid type: string, "
                      "expected a boolean"));
}

TEST_F(DispatcherTest, AnAsynchronousCommandHoldsUpNoSynchronousOne) {
    send("prova_attesa");
    const int waiting = id;
    for (int i = 0; i < 20; ++i) send("stato_operazioni");
    // Ids go into a set because the order of the twenty answers is not fixed; size 20 proves that
    // none came twice. The slow call's answer must still be outstanding after them.
    std::set<int> answered;
    for (int i = 0; i < 20; ++i) {
        const auto frame = nlohmann::json::parse(next_answer_text());
        EXPECT_EQ(frame.at("value"), nlohmann::json::array());
        answered.insert(frame.at("id").get<int>());
    }
    EXPECT_EQ(answered.size(), 20U);
    EXPECT_FALSE(answered.contains(waiting));
    EXPECT_EQ(next_answer_text(),
              R"({"id":)" + std::to_string(waiting) + R"(,"ok":true,"value":"fatto"})");
}

// A task waiting on two operations at once (a request against its time limit) has the first to
// complete cancel the other: that is safe only while the task's steps never run at the same
// time on two of the runtime's threads.
TEST_F(DispatcherTest, AnAsynchronousCommandsStepsRunOneAtATime) {
    // The answer is the highest number of steps seen at once; 2 or more would mean that two
    // threads ran the command's steps together.
    EXPECT_EQ(answer("prova_turni"), success("1"));
}

TEST_F(DispatcherTest, AnEscapedExceptionAnswersTheCallOnceAsASystemError) {
    EXPECT_EQ(answer("prova_guasto"), failure("\x01SYS\x01guasto"));
    EXPECT_EQ(answer("prova_guasto_async"), failure("\x01SYS\x01guasto in un compito"));
    // A second answer to either failed call would be read here first and come back marked as
    // another call's.
    EXPECT_EQ(answer("richiesta_importazione"), success("null"));
}

}  // namespace
}  // namespace velmora::commands::dispatcher_test
