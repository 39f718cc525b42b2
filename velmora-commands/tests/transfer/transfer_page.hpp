#pragma once
// The transfer commands' tests over the real WebSocket: the program's command table served for
// the test's application state (the framework's run options as given) and one page that may
// have several calls out at once. Each dialog the back end shows to the page is kept and
// answered with the preset reply (a path, or a cancel), at once or, while dialogs are held, when
// the test lets them go. Every wait has a deadline: an answer that does not come in time is a
// failure.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>
#include <velmora/commands/invoke_handler.hpp>
#include <velmora/desktop/testing/running_app.hpp>

#include "../command_page.hpp"

namespace velmora::commands::testing {

class TransferPage {
  public:
    explicit TransferPage(std::shared_ptr<app::AppState> state, desktop::RunOptions options = {})
        : run_(builder(std::move(state)), {}, std::move(options)),
          page_(run_.port(), run_.token()) {}

    // The reply to the dialogs shown from now on: the path, or none to cancel.
    void answer_dialogs(std::optional<std::string> path) { reply_ = std::move(path); }

    // Dialogs shown from now on wait for release_dialogs().
    void hold_dialogs() { holding_ = true; }

    // Reads until a dialog has been shown; false when none came before the deadline.
    bool wait_for_dialog(std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
        const std::size_t shown = dialogs_.size();
        const auto give_up = std::chrono::steady_clock::now() + deadline;
        while (dialogs_.size() == shown) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                give_up - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            const auto text = page_.next_text(left);
            if (!text) return false;
            read(*text);
        }
        return true;
    }

    // Answers the held dialogs, and the ones shown from now on at once.
    void release_dialogs() {
        holding_ = false;
        for (const auto& [event, id] : held_) reply_to(event, id);
        held_.clear();
    }

    // Sends the call; the id to wait for its answer with.
    int send(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        page_.call(++id_, name, args);
        return id_;
    }

    Answer answer(int id, std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
        const auto give_up = std::chrono::steady_clock::now() + deadline;
        while (!answers_.contains(id)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                give_up - std::chrono::steady_clock::now());
            if (left.count() <= 0) return failed("(nessuna risposta)");
            const auto text = page_.next_text(left);
            if (!text) return failed("(nessuna risposta)");
            read(*text);
        }
        Answer found = answers_.at(id);
        answers_.erase(id);
        return found;
    }

    Answer call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        return answer(send(name, args));
    }

    // Each dialog's event name and payload, in the order shown.
    [[nodiscard]] const std::vector<std::pair<std::string, nlohmann::json>>& dialogs() const {
        return dialogs_;
    }

    // The entries of stato_operazioni now.
    nlohmann::json operations() {
        const Answer listed = call("stato_operazioni");
        EXPECT_TRUE(listed.ok) << listed.text;
        return listed.ok ? nlohmann::json::parse(listed.text) : nlohmann::json::array();
    }

  private:
    static desktop::Builder builder(std::shared_ptr<app::AppState> state) {
        desktop::Builder made;
        made.manage(std::move(state)).invoke_handler(invoke_handler);
        return made;
    }

    void read(const std::string& text) {
        const auto frame = nlohmann::json::parse(text);
        const std::string event = frame.value("event", "");
        if (event.ends_with("_dialog")) {
            dialogs_.emplace_back(event, frame.at("payload"));
            if (holding_) {
                held_.emplace_back(event, frame.at("payload").at("id"));
            } else {
                reply_to(event, frame.at("payload").at("id"));
            }
            return;
        }
        if (!event.empty() || !frame.at("id").is_number()) return;
        const auto ordered = nlohmann::ordered_json::parse(text);
        answers_[frame.at("id").get<int>()] = ordered.at("ok").get<bool>()
                                                  ? Answer{true, ordered.at("value").dump()}
                                                  : failed(ordered.at("error").get<std::string>());
    }

    void reply_to(const std::string& event, const nlohmann::json& dialog_id) {
        page_.call("risposta-" + std::to_string(++replies_), event + "_reply",
                   {{"id", dialog_id},
                    {"path", reply_ ? nlohmann::json(*reply_) : nlohmann::json(nullptr)}});
    }

    desktop::testing::RunningApp run_;
    desktop::testing::Page page_;
    int id_ = 0;
    int replies_ = 0;
    std::optional<std::string> reply_;
    bool holding_ = false;
    std::vector<std::pair<std::string, nlohmann::json>> held_;  // event and dialog id
    std::map<int, Answer> answers_;
    std::vector<std::pair<std::string, nlohmann::json>> dialogs_;
};

}  // namespace velmora::commands::testing
