/*
 * Reports on a cloud disk's local cache and changes which paths are kept available offline. Each
 * request opens the disk anew through open_for_cache, then queries or changes its cache through
 * the engine. Pinning is the longer route: it runs as a registered operation with progress and
 * logs its count, while unpinning is a direct call. answer_cache_command turns all the results,
 * with or without a value, into replies.
 */
#include <fmt/format.h>

#include <type_traits>
#include <velmora/app/disk_in_space.hpp>
#include <velmora/app/operations.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disks/disk_cache.hpp>
#include <velmora/engine/disk_handle_queries.hpp>
#include <velmora/engine/pins.hpp>
#include <velmora/state/disk_id_text.hpp>

namespace velmora::commands {
namespace {

Task<std::expected<state::OpenDisk, std::string>> open_for_cache(app::AppState& state,
                                                                 std::string name) {
    // Not a coroutine itself: it hands on the opening's task, into which the name is moved, for
    // the caller to await.
    return app::open_disk_in_space(state, std::move(name), engine::Realignment::InMemory);
}

std::string not_cached_error() {
    return app::i18n_error(
        "err.offline.non_cached", {},
        "Questo disco non è in modalità Cached: la disponibilità offline non è applicabile.");
}

Task<std::expected<std::uint64_t, std::string>> pin_offline_files(app::AppState& state,
                                                                  const std::string& name,
                                                                  const state::OpenDisk& disk,
                                                                  std::string path) {
    // Lives until the return, so the operation stays registered while the files are pinned and its
    // progress can be passed to the engine.
    const app::OperationGuard operation =
        app::begin_operation(state, app::kCloudSpace, name, "offline");
    // A constant flag that stays 0: the engine call takes a stop flag, but this command offers no
    // way to stop the pinning.
    const engine::StopFlag never_stopped{0};
    const auto pinned = co_await engine::set_path_availability(disk, std::move(path),
                                                               operation.progress(), never_stopped);
    if (!pinned) co_return std::unexpected(pinned.error().message());
    app::log_timing(
        fmt::format("offline: disco={} file={}", state::disk_id_text(disk.disk_id), *pinned));
    // The count goes back to the page as the command's answer, the same number that was logged.
    co_return *pinned;
}

template <class Value>
void answer_cache_command(CommandContext& context,
                          const std::expected<Value, std::string>& answer) {
    if (!answer) {
        // The three branches must stay one chain. With a void value there is nothing to convert to
        // JSON, and the constant condition keeps the last branch from being compiled for that
        // case.
        context.call.reply.fail(answer.error());
    } else if constexpr (std::is_void_v<Value>) {
        context.call.reply.succeed(nullptr);
    } else {
        context.call.reply.succeed_ordered(nlohmann::ordered_json(*answer));
    }
}

Task<void> cache_stats_command(CommandContext& context, std::string name) {
    answer_cache_command(context, co_await cache_stats(*context.state, std::move(name)));
}

Task<void> set_offline_command(CommandContext& context, std::string name, std::string path,
                               bool pinned) {
    answer_cache_command(
        context, co_await set_offline(*context.state, std::move(name), std::move(path), pinned));
}

Task<void> unpin_offline_command(CommandContext& context, std::string name, std::string path) {
    answer_cache_command(context,
                         co_await unpin_offline(*context.state, std::move(name), std::move(path)));
}

}  // namespace

Task<std::expected<std::optional<CacheStats>, std::string>> cache_stats(app::AppState& state,
                                                                        std::string name) {
    const auto disk = co_await open_for_cache(state, std::move(name));
    if (!disk) co_return std::unexpected(disk.error());
    const auto totals = engine::disk_cache_query(*disk);
    // A disk without a cache is a success with an empty value, not an error, so the page can tell
    // it from a disk that failed to open.
    if (!totals) co_return std::nullopt;
    co_return CacheStats{.entries = totals->entries,
                         .bytes = totals->bytes,
                         .pinned_bytes = totals->pinned_bytes,
                         .cap = totals->cap};
}

Task<std::expected<std::uint64_t, std::string>> set_offline(app::AppState& state, std::string name,
                                                            std::string path, bool pinned) {
    // The name is copied, not moved, because pinning needs it again for the operation.
    const auto disk = co_await open_for_cache(state, name);
    if (!disk) co_return std::unexpected(disk.error());
    // Both pinning and unpinning need a cache, so a disk without one is refused before either
    // starts.
    if (!engine::disk_cache_query(*disk)) co_return std::unexpected(not_cached_error());
    if (pinned) co_return co_await pin_offline_files(state, name, *disk, std::move(path));
    // Turning availability off answers with a count, as turning it on does, so both directions
    // give the page a number.
    const auto unpinned = engine::unpin_paths(*disk, path);
    if (!unpinned) co_return std::unexpected(unpinned.error().message());
    co_return *unpinned;
}

Task<std::expected<void, std::string>> unpin_offline(app::AppState& state, std::string name,
                                                     std::string path) {
    const auto disk = co_await open_for_cache(state, std::move(name));
    if (!disk) co_return std::unexpected(disk.error());
    // Unlike set_offline with pinned false, this uses the engine's call for a single path, makes
    // no cache check of its own and answers without a count.
    const auto unpinned = engine::unpin_path(*disk, path);
    if (!unpinned) co_return std::unexpected(unpinned.error().message());
    co_return std::expected<void, std::string>{};
}

CommandRow cache_stats_row() {
    return async_command<cache_stats_command>("cache_stats", Arg<Text>{"name"});
}

CommandRow set_offline_row() {
    // The path comes before the flag, matching the order of set_offline_command's parameters after
    // the context.
    return async_command<set_offline_command>("set_offline", Arg<Text>{"name"}, Arg<Text>{"path"},
                                              Arg<Bool>{"pinned"});
}

CommandRow unpin_offline_row() {
    return async_command<unpin_offline_command>("unpin_offline", Arg<Text>{"name"},
                                                Arg<Text>{"path"});
}

}  // namespace velmora::commands
