#pragma once
// The file-version commands' tests over the real WebSocket: the program's command table served
// for the test's application state, the page that calls, and a second connection. A save
// dialog shown to the calling page is answered with the preset reply (a path, or a cancel),
// after the second connection's reply when one is preset too; every dialog shown is kept.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/desktop/testing/running_app.hpp>

#include "../command_page.hpp"

namespace velmora::commands::testing {

class VersionPage {
  public:
    explicit VersionPage(std::shared_ptr<app::AppState> state)
        : run_(builder(std::move(state))),
          page_(run_.port(), run_.token()),
          other_(run_.port(), run_.token()) {}

    // The calling page's reply to the dialogs: the path, or none to cancel.
    void answer_dialogs(std::optional<std::string> path) { reply_ = std::move(path); }
    // The second connection replies first with this path.
    void other_replies_first(std::string path) { other_reply_ = std::move(path); }

    Answer call(const std::string& name, const nlohmann::json& args) {
        page_.call(++id_, name, args);
        for (auto text = page_.next_text(); text; text = page_.next_text()) {
            const auto frame = nlohmann::ordered_json::parse(*text);
            const std::string event = frame.value("event", "");
            if (event == "__save_dialog") {
                answer(nlohmann::json::parse(frame.at("payload").dump()));
                continue;
            }
            if (!event.empty()) continue;
            if (frame.at("id") != id_) continue;  // a dialog reply's own answer
            if (frame.at("ok").get<bool>()) return {true, frame.at("value").dump()};
            return failed(frame.at("error").get<std::string>());
        }
        return failed("(nessuna risposta)");
    }

    [[nodiscard]] const std::vector<nlohmann::json>& dialogs() const { return dialogs_; }

  private:
    static desktop::Builder builder(std::shared_ptr<app::AppState> state) {
        desktop::Builder made;
        made.manage(std::move(state)).invoke_handler(invoke_handler);
        return made;
    }

    void answer(const nlohmann::json& dialog) {
        dialogs_.push_back(dialog);
        if (other_reply_) {
            other_.call(1, "__save_dialog_reply",
                        {{"id", dialog.at("id")}, {"path", *other_reply_}});
            EXPECT_TRUE(other_.next_answer().has_value()) << "the second connection's reply";
        }
        page_.call("risposta-" + std::to_string(++replies_), "__save_dialog_reply",
                   {{"id", dialog.at("id")},
                    {"path", reply_ ? nlohmann::json(*reply_) : nlohmann::json(nullptr)}});
    }

    desktop::testing::RunningApp run_;
    desktop::testing::Page page_;
    desktop::testing::Page other_;
    int id_ = 0;
    int replies_ = 0;
    std::optional<std::string> reply_;
    std::optional<std::string> other_reply_;
    std::vector<nlohmann::json> dialogs_;
};

}  // namespace velmora::commands::testing
