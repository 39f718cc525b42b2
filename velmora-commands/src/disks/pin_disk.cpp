/*
 * Pins a whole disk by setting the availability of its root path, and replies only once the engine
 * has finished or refused.
 */
#include <velmora/app/disk_in_space.hpp>
#include <velmora/commands/disks/pin_disk.hpp>
#include <velmora/engine/pins.hpp>

namespace velmora::commands {
namespace {

Task<void> pin_disk_command(CommandContext& context, std::string name) {
    const auto pinned = co_await pin_disk(*context.state, std::move(name));
    if (pinned) {
        context.call.reply.succeed(nullptr);
    } else {
        context.call.reply.fail(pinned.error());
    }
}

}  // namespace

Task<std::expected<void, std::string>> pin_disk(app::AppState& state, std::string name) {
    const auto disk =
        co_await app::open_disk_in_space(state, std::move(name), engine::Realignment::InMemory);
    if (!disk) co_return std::unexpected(disk.error());
    // Nothing sets this flag, so the command has no way to stop the work early. It lives in this
    // coroutine's frame, which stays alive while the call below is awaited.
    const engine::StopFlag never_stopped{0};
    const auto pinned = co_await engine::set_path_availability(
        *disk, "/", [](std::uint64_t, std::uint64_t) {}, never_stopped);
    if (!pinned) co_return std::unexpected(pinned.error().message());
    co_return std::expected<void, std::string>{};
}

CommandRow pin_disk_row() {
    return async_command<pin_disk_command>("pin_disk", Arg<Text>{"name"});
}

}  // namespace velmora::commands
