/*
 * Reads and sets the snapshot interval, in seconds, that a disk's catalog entry holds. Both ways
 * first get access through disk_for_command and then work on the active entry of that name; the
 * command bodies only pass on the page's arguments and reply. An empty optional is a value here,
 * on reading as on writing, and not an error.
 */
#include <velmora/app/json_optional.hpp>
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/history/disk_snapshot_interval.hpp>
#include <velmora/state/disk_catalog.hpp>
#include <velmora/state/disk_entry_lookup.hpp>

namespace velmora::commands {
namespace {

using IntervalAnswer = std::expected<std::optional<std::uint64_t>, std::string>;

Task<void> disk_snapshot_interval_body(CommandContext& context, std::string name,
                                       std::string space) {
    // The command takes name before space, the function called takes space first; both are
    // strings, so a swap would compile unnoticed.
    const auto interval =
        co_await disk_snapshot_interval(*context.state, std::move(space), std::move(name));
    reply_outcome(context.call.reply, interval);
}

Task<void> set_disk_snapshot_interval_body(CommandContext& context, std::string name,
                                           std::string space, std::optional<std::uint64_t> secs) {
    const auto set = co_await set_disk_snapshot_interval(*context.state, std::move(space),
                                                         std::move(name), secs);
    reply_outcome(context.call.reply, set);
}

}  // namespace

Task<IntervalAnswer> disk_snapshot_interval(app::AppState& app_state, std::string space,
                                            std::string name) {
    const auto access = co_await disk_for_command(app_state, space, name, "impostazioni");
    if (!access) co_return std::unexpected(access.error());
    auto entries = co_await state::load_active_disk_entries(access->space->records());
    if (!entries) co_return std::unexpected(entries.error().message());
    const state::DiskEntry* entry = state::find_active_disk_entry(*entries, name);
    // Empty in two cases: no active entry has this name, or the entry has no interval. The setter
    // tells them apart, as it fails for a name it cannot find.
    co_return entry ? entry->snapshot_interval_secs : std::nullopt;
}

Task<std::expected<void, std::string>> set_disk_snapshot_interval(
    app::AppState& app_state, std::string space, std::string name,
    std::optional<std::uint64_t> secs) {
    const auto access = co_await disk_for_command(app_state, space, name, "impostazioni");
    if (!access) co_return std::unexpected(access.error());
    // The entry is looked up inside the callback, in the list the update hands over, so the change
    // lands in the entries being written and not in a copy loaded earlier. Capturing by reference
    // holds because this frame waits for the update to end.
    const auto written = co_await state::update_disk_catalog(
        access->space->records(),
        [&](std::vector<state::DiskEntry>& entries) -> std::expected<void, state::CoreError> {
            state::DiskEntry* entry = state::find_active_disk_entry(entries, name);
            if (!entry)
                return std::unexpected(state::CoreError(state::CoreError::Kind::DiskNotFound));
            // Stored as given: 3600 sets one hour, and an empty value clears the interval.
            entry->snapshot_interval_secs = secs;
            return {};
        });
    if (!written) co_return std::unexpected(written.error().message());
    co_return std::expected<void, std::string>{};
}

CommandRow disk_snapshot_interval_row() {
    return async_command<disk_snapshot_interval_body>("disk_snapshot_interval", Arg<Text>{"name"},
                                                      Arg<Space>{"space"});
}

CommandRow set_disk_snapshot_interval_row() {
    return async_command<set_disk_snapshot_interval_body>("set_disk_snapshot_interval",
                                                          Arg<Text>{"name"}, Arg<Space>{"space"},
                                                          Arg<Optional<U64>>{"secs"});
}

}  // namespace velmora::commands
