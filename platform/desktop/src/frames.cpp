#include "frames.hpp"

namespace velmora::desktop {

namespace {

// The frame's value, or a discarded value when the text is no JSON or nests too deep. The limit
// is checked as the parser reads, since a deep value is unsafe to copy or print.
nlohmann::json parse_bounded(std::string_view text) {
    bool too_deep = false;
    auto bound = [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        using Event = nlohmann::json::parse_event_t;
        // `depth` counts the levels around the one this event opens.
        if ((event == Event::object_start || event == Event::array_start) &&
            depth >= static_cast<int>(kMaxFrameDepth)) {
            too_deep = true;
        }
        return !too_deep;
    };
    nlohmann::json frame = nlohmann::json::parse(text, bound, false);
    if (too_deep) return nlohmann::json(nlohmann::json::value_t::discarded);
    return frame;
}

}  // namespace

std::variant<CallFrame, CallFrameProblem> parse_call_frame(std::string_view text) {
    nlohmann::json frame = parse_bounded(text);
    if (!frame.is_object()) return CallFrameProblem{};
    const auto id = frame.find("id");
    if (id == frame.end() || !(id->is_number() || id->is_string())) return CallFrameProblem{};
    const auto name = frame.find("cmd");
    const auto args = frame.find("args");
    if (name == frame.end() || !name->is_string() || (args != frame.end() && !args->is_object())) {
        return CallFrameProblem{std::move(*id)};
    }
    return CallFrame{std::move(*id), name->get<std::string>(),
                     args == frame.end() ? nlohmann::json::object() : std::move(*args),
                     std::string(text)};
}

std::string frame_text(const nlohmann::json& frame) {
    return frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string frame_text(const nlohmann::ordered_json& frame) {
    return frame.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string event_frame(std::string_view event, const nlohmann::json& payload) {
    return frame_text(nlohmann::json{{"event", event}, {"payload", payload}});
}

std::string event_frame(std::string_view event, const nlohmann::ordered_json& payload) {
    return frame_text(nlohmann::ordered_json{{"event", event}, {"payload", payload}});
}

}  // namespace velmora::desktop
