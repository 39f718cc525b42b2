#pragma once
// The bridge's frames as text. A call frame is an object with "id" (number or string), "cmd"
// (string) and optionally "args" (object, empty when absent); an event frame is
// `{event, payload}`. Texts that are not valid UTF-8 are written repaired, never refused.
// A text nested deeper than kMaxFrameDepth arrays and objects is read as no JSON at all.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

[[nodiscard]] std::variant<CallFrame, CallFrameProblem> parse_call_frame(std::string_view text);

[[nodiscard]] std::string frame_text(const nlohmann::json& frame);
[[nodiscard]] std::string frame_text(const nlohmann::ordered_json& frame);
[[nodiscard]] std::string event_frame(std::string_view event, const nlohmann::json& payload);
[[nodiscard]] std::string event_frame(std::string_view event,
                                      const nlohmann::ordered_json& payload);

}  // namespace velmora::desktop
