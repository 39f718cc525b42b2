/*
 * Answers two questions about a cloud disk's state record: at which times versions of it are kept,
 * and what one of them changed. Both go the same way: take the session mutex, find the disk by
 * name, then ask the record store under the disk's state object key. The mutex guard lives in the
 * coroutine's frame, so it is held across the awaits until the answer is ready.
 */
#include <velmora/app/json_optional.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/history/cloud_disk_versions.hpp>
#include <velmora/commands/records/history_records.hpp>
#include <velmora/state/disk_object_keys.hpp>

#include "cloud_disk_lookup.hpp"
#include "stored_disk_state.hpp"

namespace velmora::commands {
namespace {

Task<std::expected<std::vector<StateVersionInfo>, std::string>> disk_versions(
    app::AppState& state, std::string name) {
    const auto session = co_await state.session.mutex.lock();
    const auto disk = co_await find_cloud_disk(state.session.session, std::move(name));
    if (!disk) co_return std::unexpected(disk.error());
    const auto stamps =
        co_await disk->space->record_store()->history(state::state_object_key(disk->entry.id));
    if (!stamps) co_return std::unexpected(record_store_error(stamps.error()));
    std::vector<StateVersionInfo> versions;
    versions.reserve(stamps->size());
    // Only the time is filled in, and the store's order is kept: stamps 100 and 200 become two
    // entries with `at` 100 and 200. An empty history gives an empty list, not an error.
    for (const std::uint64_t at : *stamps) versions.push_back({.at = at});
    co_return versions;
}

Task<std::expected<std::optional<state::VersionSummary>, std::string>> version_summary(
    app::AppState& state, std::string name, std::uint64_t at) {
    const auto session = co_await state.session.mutex.lock();
    const auto disk = co_await find_cloud_disk(state.session.session, std::move(name));
    if (!disk) co_return std::unexpected(disk.error());
    // The record is read before the key is asked for, so a failed read ends here with the store's
    // text.
    const auto kept =
        co_await disk->space->record_store()->get_at(state::state_object_key(disk->entry.id), at);
    if (!kept) co_return std::unexpected(record_store_error(kept.error()));
    const auto state_key = co_await disk_state_key(*disk->space, disk->entry.id);
    if (!state_key) co_return std::unexpected(state_key.error().message());
    auto summary = stored_change_summary(*kept, *state_key);
    if (!summary) co_return std::unexpected(summary.error().message());
    // The value is itself optional: an empty summary reaches the page as an answer, not as a
    // failure.
    co_return std::move(*summary);
}

Task<void> cloud_disk_versions_command(CommandContext& context, std::string name) {
    reply_outcome(context.call.reply, co_await disk_versions(*context.state, std::move(name)));
}

Task<void> cloud_disk_version_summary_command(CommandContext& context, std::string name,
                                              std::uint64_t at) {
    reply_outcome(context.call.reply,
                  co_await version_summary(*context.state, std::move(name), at));
}

}  // namespace

CommandRow cloud_disk_versions_row() {
    return async_command<cloud_disk_versions_command>("cloud_disk_versions", Arg<Text>{"name"});
}

CommandRow cloud_disk_version_summary_row() {
    return async_command<cloud_disk_version_summary_command>(
        "cloud_disk_version_summary", Arg<Text>{"name"}, Arg<U64>{"at"});
}

}  // namespace velmora::commands
