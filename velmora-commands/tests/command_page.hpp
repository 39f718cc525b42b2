#pragma once
// The commands' tests over the real WebSocket: the program's command table served by a run of
// the framework on a thread of its own, for an application state the test made, and one page
// that calls it and reads each answer.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/desktop/testing/running_app.hpp>

namespace velmora::commands::testing {

// A call's answer: its value written compact with its keys in the order they came, or the
// error string as it stands. Compared with a text, it is that value.
struct Answer {
    bool ok = false;
    std::string text;

    bool operator==(const Answer&) const = default;
};

inline bool operator==(const Answer& answer, std::string_view value) {
    return answer.ok && answer.text == value;
}

inline Answer failed(std::string error) {
    return {false, std::move(error)};
}

// Shown with its bytes 0x01 written as "\x01".
inline void PrintTo(const Answer& answer, std::ostream* out) {
    *out << (answer.ok ? "value " : "error ");
    for (const char c : answer.text) {
        if (c == '\x01') {
            *out << "\\x01";
        } else {
            *out << c;
        }
    }
}

class CommandPage {
  public:
    explicit CommandPage(std::shared_ptr<app::AppState> state)
        : run_(builder(std::move(state))), page_(run_.port(), run_.token()) {}

    // `wait`: how long each frame may take to come.
    Answer call(const std::string& name, const nlohmann::json& args = {},
                std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        page_.call(++id_, name, args.is_null() ? nlohmann::json::object() : args);
        for (auto text = page_.next_text(wait); text; text = page_.next_text(wait)) {
            const auto frame = nlohmann::ordered_json::parse(*text);
            if (frame.value("event", "") == "__window") continue;
            EXPECT_EQ(frame.at("id"), id_) << *text;
            if (frame.at("ok").get<bool>()) return {true, frame.at("value").dump()};
            return failed(frame.at("error").get<std::string>());
        }
        return failed("(nessuna risposta)");
    }

    [[nodiscard]] desktop::App& app() { return run_.app(); }

    // Ends the run and its threads; no call is answered afterwards.
    void stop() { run_.stop(); }

  private:
    static desktop::Builder builder(std::shared_ptr<app::AppState> state) {
        desktop::Builder made;
        made.manage(std::move(state)).invoke_handler(invoke_handler);
        return made;
    }

    desktop::testing::RunningApp run_;
    desktop::testing::Page page_;
    int id_ = 0;
};

}  // namespace velmora::commands::testing
