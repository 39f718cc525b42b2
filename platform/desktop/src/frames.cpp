#include "frames.hpp"

namespace velmora::desktop {

namespace {

// The frame's value, or a discarded value when the text is no JSON or nests too deep. The limit
// is checked as the parser reads, since a deep value is unsafe to copy or print.
//
// The parser reads each token into buffers of its own, which grow as a token needs and keep the
// last one when it frees them. The frame is parsed between two strings as long as itself: the
// first makes the buffers as large as any token of the frame before they hold one, the last
// overwrites them whole, so no text of the frame (a password) is left in memory they free.
// The parser takes a NUL byte for the end of its input, which would leave the rest of the text
// and the closing string unread: a text holding one is no JSON.
nlohmann::json parse_bounded(std::string_view text) {
    if (text.contains('\0')) return nlohmann::json(nlohmann::json::value_t::discarded);
    WipedString wrapped;
    wrapped.reserve(text.size() * 3 + 10);
    wrapped.append("[\"").append(text.size(), 'x').append("\",");
    wrapped.append(text).append(",\"").append(text.size(), 'x').append("\"]");
    bool too_deep = false;
    auto bound = [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        using Event = nlohmann::json::parse_event_t;
        // `depth` counts the levels around the one this event opens, the wrapping array's too.
        if ((event == Event::object_start || event == Event::array_start) &&
            depth >= static_cast<int>(kMaxFrameDepth) + 1) {
            too_deep = true;
        }
        return !too_deep;
    };
    nlohmann::json parsed = nlohmann::json::parse(wrapped.begin(), wrapped.end(), bound, false);
    if (too_deep || !parsed.is_array() || parsed.size() != 3) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    return std::move(parsed[1]);
}

template <class Json>
void dump_into(WipedString& out, const Json& value) {
    nlohmann::detail::serializer<Json> writer(
        nlohmann::detail::output_adapter<char, WipedString>(out), ' ',
        Json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
}

template <class Json>
std::string answer_text(const nlohmann::json& id, bool ok, std::string_view key,
                        const Json& value) {
    WipedString out;
    out.append("{\"id\":");
    dump_into(out, id);
    out.append(ok ? ",\"ok\":true,\"" : ",\"ok\":false,\"").append(key).append("\":");
    dump_into(out, value);
    out.append("}");
    return std::string(out.data(), out.size());
}

}  // namespace

std::variant<CallFrame, CallFrameProblem> parse_call_frame(std::string text) {
    nlohmann::json frame = parse_bounded(text);
    if (!frame.is_object()) {
        wipe_text(text);
        return CallFrameProblem{};
    }
    const auto id = frame.find("id");
    if (id == frame.end() || !(id->is_number() || id->is_string())) {
        wipe_text(text);
        return CallFrameProblem{};
    }
    const auto name = frame.find("cmd");
    const auto args = frame.find("args");
    if (name == frame.end() || !name->is_string() || (args != frame.end() && !args->is_object())) {
        wipe_text(text);
        return CallFrameProblem{std::move(*id)};
    }
    return CallFrame{std::move(*id), name->get<std::string>(),
                     args == frame.end() ? nlohmann::json::object() : std::move(*args),
                     std::move(text)};
}

std::string answer_frame(const nlohmann::json& id, const nlohmann::json& value) {
    return answer_text(id, true, "value", value);
}

std::string answer_frame(const nlohmann::json& id, const nlohmann::ordered_json& value) {
    return answer_text(id, true, "value", value);
}

std::string failure_frame(const nlohmann::json& id, std::string_view error) {
    return answer_text(id, false, "error", nlohmann::json(error));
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
