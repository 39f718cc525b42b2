#pragma once
// The transfer commands' page over the real WebSocket: the program's command table served for
// the test's application state, and the page that calls. Every file dialog shown to the page
// (save, open or folder) is answered with the next preset reply, a path or a cancel, and a
// cancel once none is left; each dialog shown is kept with its event name.

#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/desktop/testing/running_app.hpp>

#include "../command_page.hpp"

namespace velmora::commands::testing {

struct ShownDialog {
    std::string event;       // "__save_dialog", "__open_dialog" or "__folder_dialog"
    nlohmann::json payload;  // without its id
};

class DialogPage {
  public:
    explicit DialogPage(std::shared_ptr<app::AppState> state)
        : run_(builder(std::move(state))), page_(run_.port(), run_.token()) {}

    // The replies to the next dialogs, in order: a path, or none to cancel.
    void answer_dialogs(std::vector<std::optional<std::string>> replies) {
        replies_.assign(replies.begin(), replies.end());
    }

    Answer call(const std::string& name, const nlohmann::json& args = {}) {
        page_.call(++id_, name, args.is_null() ? nlohmann::json::object() : args);
        for (auto text = page_.next_text(); text; text = page_.next_text()) {
            const auto frame = nlohmann::ordered_json::parse(*text);
            const std::string event = frame.value("event", "");
            if (event.ends_with("_dialog")) {
                answer(event, nlohmann::json::parse(frame.at("payload").dump()));
                continue;
            }
            if (!event.empty()) continue;
            if (frame.at("id") != id_) continue;  // a dialog reply's own answer
            if (frame.at("ok").get<bool>()) return {true, frame.at("value").dump()};
            return failed(frame.at("error").get<std::string>());
        }
        return failed("(nessuna risposta)");
    }

    [[nodiscard]] const std::vector<ShownDialog>& dialogs() const { return dialogs_; }
    [[nodiscard]] desktop::App& app() { return run_.app(); }
    void stop() { run_.stop(); }

  private:
    static desktop::Builder builder(std::shared_ptr<app::AppState> state) {
        desktop::Builder made;
        made.manage(std::move(state)).invoke_handler(invoke_handler);
        return made;
    }

    void answer(const std::string& event, nlohmann::json dialog) {
        const nlohmann::json id = dialog.at("id");
        dialog.erase("id");
        dialogs_.push_back({event, dialog});
        std::optional<std::string> reply;
        if (!replies_.empty()) {
            reply = std::move(replies_.front());
            replies_.pop_front();
        }
        page_.call(
            "risposta-" + std::to_string(++replies_sent_), event + "_reply",
            {{"id", id}, {"path", reply ? nlohmann::json(*reply) : nlohmann::json(nullptr)}});
    }

    desktop::testing::RunningApp run_;
    desktop::testing::Page page_;
    int id_ = 0;
    int replies_sent_ = 0;
    std::deque<std::optional<std::string>> replies_;
    std::vector<ShownDialog> dialogs_;
};

}  // namespace velmora::commands::testing
