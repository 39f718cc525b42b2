/*
 * Opens the named disk with app::open_disk_in_space and clears its local cache, answering the page
 * with null or the error text.
 */
#include <velmora/app/disk_in_space.hpp>
#include <velmora/commands/disks/clear_cache.hpp>
#include <velmora/state/open_disk.hpp>

namespace velmora::commands {
namespace {

Task<void> clear_cache_command(CommandContext& context, std::string name) {
    const auto cleared = co_await clear_cache(*context.state, std::move(name));
    if (cleared) {
        context.call.reply.succeed(nullptr);
    } else {
        context.call.reply.fail(cleared.error());
    }
}

}  // namespace

Task<std::expected<void, std::string>> clear_cache(app::AppState& state, std::string name) {
    const auto disk =
        co_await app::open_disk_in_space(state, std::move(name), engine::Realignment::InMemory);
    if (!disk) co_return std::unexpected(disk.error());
    // Gives nothing back to check here, so once the disk has opened the command succeeds, whether
    // or not there was a cache to clear.
    state::clear_cache_if_any(*disk);
    co_return std::expected<void, std::string>{};
}

CommandRow clear_cache_row() {
    return async_command<clear_cache_command>("clear_cache", Arg<Text>{"name"});
}

}  // namespace velmora::commands
