#include "passkey_prompt.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <velmora/app/app_state.hpp>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/state/local_account.hpp>
#include <velmora/webauthn/user_prompt.hpp>

namespace velmora::commands {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using webauthn::PromptAnswer;

// What the prompt keeps of the command that set it.
struct PromptContext {
    desktop::App app;
    std::weak_ptr<desktop::PageLink> page;
    std::shared_ptr<app::AppState> state;
    std::string account;
};

// Outside the coroutine: g++ 12 frees a braced list's temporaries twice inside one.
desktop::PasskeyDialog prompt_dialog(const PromptContext& context, const std::string& site,
                                     bool wrong_password) {
    return {site, context.account, wrong_password};
}

// The page is asked until the password opens the account record, the user cancels or the time
// is up.
Task<PromptAnswer> confirm_on_page(std::shared_ptr<const PromptContext> context, std::string site,
                                   Clock::time_point deadline) {
    bool wrong_password = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left <= milliseconds::zero()) co_return PromptAnswer::TimedOut;
        desktop::PasskeyDialog dialog = prompt_dialog(*context, site, wrong_password);
        desktop::PasskeyDialogAnswer answer =
            co_await context->app.ask_passkey(context->page, std::move(dialog), left);
        if (answer.outcome == desktop::PasskeyOutcome::Cancelled) co_return PromptAnswer::Cancelled;
        if (answer.outcome == desktop::PasskeyOutcome::TimedOut) co_return PromptAnswer::TimedOut;
        const crypto::LockedText password(answer.password);
        std::ranges::fill(answer.password, '\0');
        // The command that runs the ceremony holds the session mutex meanwhile.
        const auto store = context->state->session.session.local_store;
        if (co_await state::unlock_account(store, password.view()))
            co_return PromptAnswer::Confirmed;
        wrong_password = true;
    }
}

// On the ceremony's blocking thread. The page's side runs on the runtime; a run that ends
// meanwhile may never finish it, so the wait is bounded too.
PromptAnswer ask_on_page(const std::shared_ptr<const PromptContext>& context,
                         const webauthn::PromptRequest& request) {
    constexpr milliseconds kGrace{2000};
    const Clock::time_point deadline = Clock::now() + request.timeout;
    std::future<PromptAnswer> answer = boost::asio::co_spawn(
        boost::asio::make_strand(context->app.runtime()),
        confirm_on_page(context, std::string(request.rp_id), deadline), boost::asio::use_future);
    if (answer.wait_until(deadline + kGrace) != std::future_status::ready) {
        return PromptAnswer::TimedOut;
    }
    try {
        return answer.get();
    } catch (const std::exception&) {
        return PromptAnswer::Cancelled;  // the runtime went before the page answered
    }
}

}  // namespace

PasskeyPromptScope::PasskeyPromptScope(const CommandContext& context, std::string account) {
    auto prompt_context = std::make_shared<const PromptContext>(
        PromptContext{context.app, context.call.reply.page(), context.state, std::move(account)});
    webauthn::set_user_prompt([prompt_context](const webauthn::PromptRequest& request) {
        return ask_on_page(prompt_context, request);
    });
}

PasskeyPromptScope::~PasskeyPromptScope() {
    webauthn::set_user_prompt({});
}

}  // namespace velmora::commands
