#pragma once
// Reading what a test page receives from the running shell: the events (the window reports
// left out) until the page has been quiet for a while, the text of the next one, and the answer
// to one call.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>
#include <velmora/desktop/testing/running_app.hpp>

namespace velmora::app::testing {

// {"event", "payload"} frames; answers are skipped. The wait that ends it leaves the page unable
// to send: it is a test's last look.
inline std::vector<nlohmann::json> events_until_quiet(
    desktop::testing::Page& page,
    std::chrono::milliseconds quiet = std::chrono::milliseconds(500)) {
    std::vector<nlohmann::json> events;
    for (auto frame = page.next(quiet); frame; frame = page.next(quiet)) {
        if (frame->contains("event") && frame->at("event") != "__window")
            events.push_back(std::move(*frame));
    }
    return events;
}

inline nlohmann::json event(const char* name, nlohmann::json payload = nullptr) {
    return {{"event", name}, {"payload", std::move(payload)}};
}

// The next event other than a window report, as the page received its text; answers are
// skipped.
inline std::optional<std::string> next_event_text(desktop::testing::Page& page) {
    for (auto text = page.next_text(); text; text = page.next_text()) {
        const auto frame = nlohmann::json::parse(*text);
        if (frame.contains("event") && frame.at("event") != "__window") return text;
    }
    return std::nullopt;
}

// The answer frame to call `id`; events before it are dropped.
inline std::optional<nlohmann::json> answer_to(desktop::testing::Page& page, int id) {
    for (auto frame = page.next(std::chrono::seconds(20)); frame;
         frame = page.next(std::chrono::seconds(20))) {
        if (frame->value("id", -1) == id) return frame;
    }
    return std::nullopt;
}

}  // namespace velmora::app::testing
