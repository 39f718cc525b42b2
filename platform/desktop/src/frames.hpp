#pragma once
// The bridge's frames as text. A call frame is an object with "id" (number or string), "cmd"
// (string) and optionally "args" (object, empty when absent); an event frame is
// `{event, payload}`. Texts that are not valid UTF-8 are written repaired, never refused.
// A text nested deeper than kMaxFrameDepth arrays and objects, or holding a NUL byte, is read as
// no JSON at all.
// A call frame's text, and the answers', may hold secrets (a password, the recovery key): none
// of these leaves a copy of them in memory it frees (wiping_allocator.hpp); the text given to
// parse_call_frame is kept in the CallFrame, or wiped.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "wiping_allocator.hpp"

namespace velmora::desktop {

inline constexpr std::size_t kMaxFrameDepth = 127;

struct CallFrame {
    nlohmann::json id;
    std::string name;
    nlohmann::json args;
    std::string text;
};

// A text that is no call frame: answered as such when it has an id, else dropped.
struct CallFrameProblem {
    std::optional<nlohmann::json> id;
};

[[nodiscard]] std::variant<CallFrame, CallFrameProblem> parse_call_frame(std::string text);

// `{id, ok: true, value}` and `{id, ok: false, error}`, the keys in that order.
[[nodiscard]] std::string answer_frame(const nlohmann::json& id, const nlohmann::json& value);
[[nodiscard]] std::string answer_frame(const nlohmann::json& id,
                                       const nlohmann::ordered_json& value);
[[nodiscard]] std::string failure_frame(const nlohmann::json& id, std::string_view error);

[[nodiscard]] std::string frame_text(const nlohmann::json& frame);
[[nodiscard]] std::string frame_text(const nlohmann::ordered_json& frame);
[[nodiscard]] std::string event_frame(std::string_view event, const nlohmann::json& payload);
[[nodiscard]] std::string event_frame(std::string_view event,
                                      const nlohmann::ordered_json& payload);

}  // namespace velmora::desktop
