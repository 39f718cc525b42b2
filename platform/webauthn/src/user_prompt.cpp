#include <memory>
#include <mutex>
#include <velmora/webauthn/user_prompt.hpp>

#include "authenticator_state.hpp"

namespace velmora::webauthn {
namespace {

// Apart from the authenticator's lock, which a prompt holds while the user answers: removing
// the prompt never waits for a dialog.
struct PromptSlot {
    std::mutex mutex;
    std::shared_ptr<const UserPrompt> prompt;  // guarded by mutex
};

PromptSlot& prompt_slot() {
    static PromptSlot slot;
    return slot;
}

std::shared_ptr<const UserPrompt> current_prompt() {
    const std::lock_guard lock(prompt_slot().mutex);
    return prompt_slot().prompt;
}

}  // namespace

void set_user_prompt(UserPrompt prompt) {
    auto held = prompt ? std::make_shared<const UserPrompt>(std::move(prompt)) : nullptr;
    const std::lock_guard lock(prompt_slot().mutex);
    prompt_slot().prompt = std::move(held);
}

namespace detail {

Hresult ask_user(PromptCeremony ceremony, std::string_view rp_id, std::uint32_t timeout_ms) {
    const std::shared_ptr<const UserPrompt> prompt = current_prompt();
    if (!prompt) return kNteUserCancelled;
    const std::chrono::milliseconds timeout =
        timeout_ms == 0 ? kDefaultPromptTimeout : std::chrono::milliseconds(timeout_ms);
    switch ((*prompt)({ceremony, rp_id, timeout})) {
        case PromptAnswer::Confirmed:
            return kSOk;
        case PromptAnswer::Cancelled:
            return kNteUserCancelled;
        case PromptAnswer::TimedOut:
            return kTimeout;
    }
    return kNteUserCancelled;
}

}  // namespace detail
}  // namespace velmora::webauthn
