/*
 * Registers the commands that link Dropbox, Google Drive and OneDrive accounts, cancel a link in
 * progress and tell whether a provider is linked. Provider and cancel signal are template
 * arguments, so one function body serves all three providers. A cancel reaches the connect command
 * through a signal in the shared application state.
 */
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/storages/oauth_connect_commands.hpp>
#include <velmora/commands/storages/provider_connection.hpp>

namespace velmora::commands {
namespace {

template <OauthProvider Provider>
Task<void> connect_answer(CommandContext& context) {
    reply_outcome(context.call.reply, co_await connect_provider(context.state, Provider));
}

template <std::shared_ptr<app::WakeSignal> app::AppState::*Cancel>
Task<void> cancel_answer(CommandContext& context) {
    ((*context.state).*Cancel)->notify();
    // Success means only that the signal was sent; the connect command that was waiting gives its
    // own reply.
    reply_outcome(context.call.reply, std::expected<void, std::string>());
    co_return;
}

Task<void> oauth_linked_answer(CommandContext& context, std::string provider) {
    // There is no error path: an unknown provider name is answered with false.
    context.call.reply.succeed(co_await oauth_linked(*context.state, provider));
}

}  // namespace

void add_oauth_connect_commands(CommandTable& table) {
    table.add(async_command<connect_answer<OauthProvider::Dropbox>>("dropbox_connect"));
    table.add(async_command<connect_answer<OauthProvider::GoogleDrive>>("gdrive_connect"));
    table.add(async_command<connect_answer<OauthProvider::OneDrive>>("onedrive_connect"));
    table.add(
        async_command<cancel_answer<&app::AppState::dropbox_cancel>>("dropbox_connect_cancel"));
    table.add(async_command<cancel_answer<&app::AppState::gdrive_cancel>>("gdrive_connect_cancel"));
    table.add(
        async_command<cancel_answer<&app::AppState::onedrive_cancel>>("onedrive_connect_cancel"));
    table.add(async_command<oauth_linked_answer>("oauth_linked", Arg<Text>{"provider"}));
}

}  // namespace velmora::commands
