/*
 * Converts a disk's storage format by one of two routes, depending on whether the disk is mounted.
 * A mounted disk is converted through its live file system handle and save lock, in a job given
 * the blocking pool; a closed one is opened under its command access and converted directly. Since
 * a disk can become mounted while the closed route waits for access, the choice is made in a loop
 * until one route gives an answer. On success the disk also loses its mark in legacy_format_disks.
 */
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <velmora/app/operations.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/commands/disks/convert_disk_format.hpp>
#include <velmora/commands/jobs/mount_jobs.hpp>
#include <velmora/commands/texts/error_texts.hpp>
#include <velmora/commands/texts/log_value.hpp>
#include <velmora/engine/disk_format_conversion.hpp>
#include <velmora/engine/disk_opening.hpp>

namespace velmora::commands {
namespace {

using ConversionAnswer = std::expected<void, std::string>;

// What the live conversion needs of a mounted disk's handle.
struct LiveDiskParts {
    mount::SharedFsHandle fs;
    std::shared_ptr<std::mutex> save_lock;
};

std::optional<LiveDiskParts> live_disk_parts(app::AppState& state, const std::string& space,
                                             const std::string& name) {
    const app::DiskKey key = app::disk_key(space, name);
    // The handle's parts are copied out inside the callback, so the conversion can run after the
    // mount table has been let go.
    return state.mounts.with([&](const auto& mounts) -> std::optional<LiveDiskParts> {
        const auto found = mounts.find(key);
        // An entry whose pointer is null counts as not mounted, like no entry at all.
        if (found == mounts.end() || !found->second) return std::nullopt;
        return LiveDiskParts{.fs = found->second->fs, .save_lock = found->second->save_lock};
    });
}

Task<ConversionAnswer> convert_live_disk(boost::asio::any_io_executor pool, LiveDiskParts parts) {
    const auto ran = co_await convert_format_job(std::move(pool), std::move(parts.fs),
                                                 std::move(parts.save_lock));
    if (!ran) co_return std::unexpected(app::session_expired_error(ran.error()));
    co_return *ran;
}

// Nothing when the disk was mounted while its lock was awaited: the lock is released by then.
Task<std::optional<ConversionAnswer>> convert_closed_disk(app::AppState& state,
                                                          const std::string& space,
                                                          const std::string& name) {
    // The access stays in this frame until the function returns, so it covers the opening and the
    // conversion. An error here becomes a filled optional holding a failure, which ends the
    // caller's loop; only an empty optional means try again.
    auto access = co_await disk_for_command(state, space, name, "conversione");
    if (!access) co_return std::unexpected(std::move(access.error()));
    // Must come after the access is obtained: a look made before the wait could be stale, and the
    // disk would then be converted as closed while a mount is using it.
    if (live_disk_parts(state, space, name)) co_return std::nullopt;
    auto disk = co_await engine::open_existing_disk(*access->space, name);
    if (!disk) co_return std::unexpected(command_error_text(disk.error()));
    const auto converted = co_await engine::fs_convert_disk_format(*disk);
    if (!converted)
        co_return std::unexpected(app::session_expired_error(converted.error().message()));
    co_return ConversionAnswer{};
}

Task<ConversionAnswer> convert_where_it_is(app::AppState& state, boost::asio::any_io_executor pool,
                                           const std::string& space, const std::string& name) {
    // Each pass looks at the mounts afresh. For example, a disk closed at the first look but
    // mounted during the wait gives nothing from the closed route, and the second pass converts it
    // live.
    for (;;) {
        if (auto parts = live_disk_parts(state, space, name))
            co_return co_await convert_live_disk(pool, std::move(*parts));
        if (auto closed = co_await convert_closed_disk(state, space, name))
            co_return std::move(*closed);
    }
}

Task<void> convert_disk_format_command(CommandContext& context, std::string name,
                                       std::string space) {
    const auto converted = co_await convert_disk_format(*context.state, context.app.blocking_pool(),
                                                        std::move(space), std::move(name));
    if (converted) {
        context.call.reply.succeed(nullptr);
    } else {
        context.call.reply.fail(converted.error());
    }
}

}  // namespace

Task<ConversionAnswer> convert_disk_format(app::AppState& state, boost::asio::any_io_executor pool,
                                           std::string space, std::string name) {
    // The guard lives until the return, so the operation covers the whole conversion, retries
    // included.
    const app::OperationGuard operation = app::begin_operation(state, space, name, "conversione");
    const auto converted = co_await convert_where_it_is(state, std::move(pool), space, name);
    // A failure returns before the mark is erased, so the disk stays listed as having the legacy
    // format.
    if (!converted) co_return converted;
    const app::DiskKey key = app::disk_key(space, name);
    state.legacy_format_disks->with([&](std::set<app::DiskKey>& marks) { marks.erase(key); });
    app::log_timing(fmt::format("formato.convertito name={} space={}", log_value(name), space));
    co_return ConversionAnswer{};
}

CommandRow convert_disk_format_row() {
    return async_command<convert_disk_format_command>("convert_disk_format", Arg<Text>{"name"},
                                                      Arg<Space>{"space"});
}

}  // namespace velmora::commands
