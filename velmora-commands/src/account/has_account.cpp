/*
 * Tells the page whether the local account record exists, by looking it up in the session's store
 * under the session mutex.
 */
#include <velmora/commands/account/has_account.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/state/account_storage.hpp>

namespace velmora::commands {
namespace {

Task<void> has_account_answer(CommandContext& context) {
    reply_outcome(context.call.reply, co_await has_account(*context.state));
}

}  // namespace

Task<std::expected<bool, std::string>> has_account(app::AppState& state) {
    const auto guard = co_await state.session.mutex.lock();
    const auto found = co_await state::find_account_record(state.session.session.local_store);
    // An error means the look-up itself failed; a missing record is the value false.
    if (!found) co_return std::unexpected(found.error().message());
    co_return *found;
}

CommandRow has_account_row() {
    return async_command<has_account_answer>("has_account");
}

}  // namespace velmora::commands
