// The platform authenticator's confirmation over the real bridge: asked of the calling page
// alone, answered by its password or its "Annulla", and withdrawn from the page when its time
// is up.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <velmora/desktop/testing/running_app.hpp>

namespace velmora::desktop::passkey_dialog_test {
namespace {

using nlohmann::json;
using testing::Page;
using testing::RunningApp;

// Outside the coroutine: g++ 12 frees a braced list's temporaries twice inside one.
PasskeyDialog asked_dialog() {
    return {"velmora.example", "ada@example.com", true};
}

json answer_json(const PasskeyDialogAnswer& answer) {
    return {{"esito", static_cast<int>(answer.outcome)}, {"password", answer.password}};
}

// "conferma" {limite_ms} asks for the confirmation and replies {esito, password}.
InvokeHandler confirm_dispatcher() {
    return [](App& app, Call& call) {
        if (call.name != "conferma") return false;
        boost::asio::co_spawn(
            app.runtime(),
            [app, call = std::move(call)]() mutable -> boost::asio::awaitable<void> {
                const std::chrono::milliseconds limit(call.args.value("limite_ms", 5000));
                const PasskeyDialogAnswer answer =
                    co_await app.ask_passkey(call.reply.page(), asked_dialog(), limit);
                call.reply.succeed(answer_json(answer));
            },
            boost::asio::detached);
        return true;
    };
}

json event_payload(const std::optional<json>& frame, const std::string& event) {
    return frame && frame->value("event", "") == event ? frame->at("payload") : json();
}

// The payload of the next `event` among the next frames, skipping the answers of earlier calls.
json next_event(Page& page, const std::string& event) {
    for (int frame = 0; frame < 4; ++frame) {
        const json payload = event_payload(page.next(), event);
        if (!payload.is_null()) return payload;
    }
    return json();
}

// The answer of call `id` among the next frames, skipping what else comes.
json answer_of(Page& page, int id) {
    for (int frame = 0; frame < 4; ++frame) {
        const auto next = page.next();
        if (next && next->value("id", json()) == id) return next->value("value", json());
    }
    return json("nessuna risposta");
}

class PasskeyDialogTest : public ::testing::Test {
  protected:
    RunningApp run_{Builder().invoke_handler(confirm_dispatcher())};
};

TEST_F(PasskeyDialogTest, TheAskingPageConfirmsWithItsPasswordOrCancels) {
    Page asking(run_.port(), run_.token());
    Page other(run_.port(), run_.token());
    const auto password = static_cast<int>(PasskeyOutcome::Password);
    const auto cancelled = static_cast<int>(PasskeyOutcome::Cancelled);
    struct Case {
        json reply_password;
        json expected;
    };
    const Case cases[] = {
        {"la-password", {{"esito", password}, {"password", "la-password"}}},
        {nullptr, {{"esito", cancelled}, {"password", ""}}},
    };
    int id = 0;
    for (const Case& c : cases) {
        const int call_id = ++id;
        asking.call(call_id, "conferma", json::object());
        const json shown = next_event(asking, "__passkey_dialog");
        ASSERT_TRUE(shown.is_object());
        EXPECT_EQ(shown.at("sito"), "velmora.example");
        EXPECT_EQ(shown.at("account"), "ada@example.com");
        EXPECT_EQ(shown.at("errata"), true);
        // Another page's reply, or a file dialog's, is not the answer.
        other.call(++id, "__passkey_dialog_reply", {{"id", shown.at("id")}, {"password", "x"}});
        asking.call(++id, "__save_dialog_reply", {{"id", shown.at("id")}, {"path", "/tmp/x"}});
        asking.call(++id, "__passkey_dialog_reply",
                    {{"id", shown.at("id")}, {"password", c.reply_password}});
        EXPECT_EQ(answer_of(asking, call_id), c.expected);
    }
    const auto seen = other.next(std::chrono::milliseconds(300));
    EXPECT_TRUE(!seen || event_payload(seen, "__passkey_dialog").is_null());
}

TEST_F(PasskeyDialogTest, ADialogLeftUnansweredTimesOutAndIsWithdrawnFromThePage) {
    Page asking(run_.port(), run_.token());
    asking.call(1, "conferma", {{"limite_ms", 200}});
    const json shown = event_payload(asking.next(), "__passkey_dialog");
    ASSERT_TRUE(shown.is_object());
    const auto closed = asking.next();
    const auto answered = asking.next();
    ASSERT_TRUE(closed && answered);
    EXPECT_EQ(event_payload(closed, "__passkey_dialog_close"), (json{{"id", shown.at("id")}}));
    EXPECT_EQ(answered->value("value", json()),
              (json{{"esito", static_cast<int>(PasskeyOutcome::TimedOut)}, {"password", ""}}));
    // A reply that comes too late answers nothing.
    asking.call(2, "__passkey_dialog_reply", {{"id", shown.at("id")}, {"password", "tardi"}});
    EXPECT_EQ(answer_of(asking, 2), nullptr);
}

}  // namespace
}  // namespace velmora::desktop::passkey_dialog_test
