#include "frames.hpp"

namespace velmora::desktop {

std::variant<CallFrame, CallFrameProblem> parse_call_frame(std::string_view text) {
    nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
    if (!frame.is_object()) return CallFrameProblem{};
    const auto id = frame.find("id");
    if (id == frame.end() || !(id->is_number() || id->is_string())) return CallFrameProblem{};
    const auto name = frame.find("cmd");
    const auto args = frame.find("args");
    if (name == frame.end() || !name->is_string() || (args != frame.end() && !args->is_object())) {
        return CallFrameProblem{*id};
    }
    return CallFrame{*id, name->get<std::string>(),
                     args == frame.end() ? nlohmann::json::object() : *args};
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
