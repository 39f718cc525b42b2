/*
 * Reads and changes the interval between snapshots that holds for the whole program. Both commands
 * work on the config file named by the app state, through two functions that take just its path
 * and so can be called without a command context. The file is loaded anew for each reading, so a
 * saved change shows in the next answer.
 */
#include <velmora/app/config_file.hpp>
#include <velmora/app/config_update.hpp>
#include <velmora/app/sync_resume.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/history/global_snapshot_interval.hpp>

namespace velmora::commands {
namespace {

Task<void> snapshot_settings_body(CommandContext& context) {
    context.call.reply.succeed_ordered(
        nlohmann::ordered_json(snapshot_settings(context.state->config_path)));
    // Nothing is awaited here; the co_return is what makes this function a coroutine.
    co_return;
}

Task<void> set_global_snapshot_interval_body(CommandContext& context,
                                             std::optional<std::uint64_t> secs) {
    reply_outcome(context.call.reply,
                  set_global_snapshot_interval(context.state->config_path, secs));
    co_return;
}

}  // namespace

SnapshotSettings snapshot_settings(const std::filesystem::path& config_path) {
    // The two values are handed over side by side, not merged, so the page can tell a chosen
    // interval from the built-in one.
    return SnapshotSettings{.global = app::load_config(config_path).snapshot_interval_secs,
                            .builtin = app::kDefaultSnapshotIntervalSecs};
}

std::expected<void, std::string> set_global_snapshot_interval(
    const std::filesystem::path& config_path, std::optional<std::uint64_t> secs) {
    // Only this field is assigned; an empty secs clears the global value. The lambda captures secs
    // by reference.
    const auto saved = app::update_config(
        config_path, [&](app::Config& config) { config.snapshot_interval_secs = secs; });
    if (!saved) return std::unexpected(saved.error().message());
    return {};
}

CommandRow snapshot_settings_row() {
    return async_command<snapshot_settings_body>("snapshot_settings");
}

CommandRow set_global_snapshot_interval_row() {
    return async_command<set_global_snapshot_interval_body>("set_global_snapshot_interval",
                                                            Arg<Optional<U64>>{"secs"});
}

}  // namespace velmora::commands
