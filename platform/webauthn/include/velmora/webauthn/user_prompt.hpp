#pragma once
// Who confirms the software authenticator's calls for the application's user. On Windows the
// WebAuthn calls show the system's own dialog; here the application draws it: after a call is
// found valid and before anything is signed, the authenticator asks the prompt set here, which
// shows the site and lets the user confirm with user verification, or cancel. A call asked of
// no prompt is cancelled: nobody confirmed it.
//
// The prompt runs on the thread of the WebAuthn call, under the authenticator's lock (one
// dialog at a time), and answers within `timeout`, the call's own time-out (60 s where the call
// gave none): TimedOut stands for a dialog left unanswered, and the call then fails with the
// platform's time-out error. Confirmed means the user was verified.
//
// Threads: set_user_prompt from any thread; a call under way keeps the prompt it started with.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace velmora::webauthn {

enum class PromptCeremony : std::uint8_t { Registration, Assertion };

struct PromptRequest {
    PromptCeremony ceremony = PromptCeremony::Assertion;
    std::string_view rp_id;
    std::chrono::milliseconds timeout{0};
};

enum class PromptAnswer : std::uint8_t { Confirmed, Cancelled, TimedOut };

using UserPrompt = std::function<PromptAnswer(const PromptRequest&)>;

inline constexpr std::chrono::milliseconds kDefaultPromptTimeout{60'000};

// An empty prompt removes the one set.
void set_user_prompt(UserPrompt prompt);

}  // namespace velmora::webauthn
