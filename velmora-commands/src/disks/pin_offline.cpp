/*
 * Pins one file of a disk for offline use. The disk is opened, the path is resolved to its node,
 * and the ids of the node's chunks go to the engine, which does the pinning. The first step to
 * fail ends the run, and its error text becomes the reply.
 */
#include <algorithm>
#include <velmora/app/disk_in_space.hpp>
#include <velmora/commands/disks/pin_offline.hpp>
#include <velmora/engine/pins.hpp>
#include <velmora/state/core_error.hpp>

namespace velmora::commands {
namespace {

// The file's chunks in content order, each once: a chunk repeated inside one file is fetched
// and written into the cache a single time.
std::expected<std::vector<Hash>, state::CoreError> file_chunks_to_pin(const state::OpenDisk& disk,
                                                                      const std::string& path) {
    const auto node = disk.fat.resolve_path_node(path);
    if (!node) return std::unexpected(state::CoreError::from_fat(node.error()));
    std::vector<Hash> chunks;
    // References A, B, A give the list A, B. Each reference is searched for among the ids already
    // kept, so the cost grows with the references times the distinct chunks. A node without chunks
    // gives an empty list, which is still passed on and is not an error here.
    for (const auto& ref : (*node)->chunks) {
        if (std::ranges::find(chunks, ref.id) == chunks.end()) chunks.push_back(ref.id);
    }
    return chunks;
}

Task<void> pin_offline_command(CommandContext& context, std::string name, std::string path) {
    const auto pinned = co_await pin_offline(*context.state, std::move(name), std::move(path));
    if (pinned) {
        context.call.reply.succeed(nullptr);
    } else {
        context.call.reply.fail(pinned.error());
    }
}

}  // namespace

Task<std::expected<void, std::string>> pin_offline(app::AppState& state, std::string name,
                                                   std::string path) {
    const auto disk =
        co_await app::open_disk_in_space(state, std::move(name), engine::Realignment::InMemory);
    if (!disk) co_return std::unexpected(disk.error());
    auto chunks = file_chunks_to_pin(*disk, path);
    if (!chunks) co_return std::unexpected(chunks.error().message());
    // Never set, so the pinning runs until the engine finishes or fails.
    const engine::StopFlag never_stopped{0};
    const auto pinned = co_await engine::pin_path_offline(
        *disk, std::move(*chunks), [](std::uint64_t, std::uint64_t) {}, never_stopped);
    if (!pinned) co_return std::unexpected(pinned.error().message());
    co_return std::expected<void, std::string>{};
}

CommandRow pin_offline_row() {
    return async_command<pin_offline_command>("pin_offline", Arg<Text>{"name"}, Arg<Text>{"path"});
}

}  // namespace velmora::commands
