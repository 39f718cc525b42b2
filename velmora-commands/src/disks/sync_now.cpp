/*
 * Publishes the pending changes of a mounted cloud disk on request. sync_now first asks
 * cloud_publish_refusal whether publishing is possible at all, then looks for the mounted disk,
 * and then hands its handle to a job on the blocking pool. Each step ends the command with its own
 * message.
 */
#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/commands/disks/sync_now.hpp>
#include <velmora/commands/jobs/mount_jobs.hpp>

#include "cloud_publish_refusal.hpp"

namespace velmora::commands {
namespace {

Task<void> sync_now_command(CommandContext& context, std::string name) {
    const auto published =
        co_await sync_now(*context.state, context.app.blocking_pool(), std::move(name));
    if (published) {
        context.call.reply.succeed(nullptr);
    } else {
        context.call.reply.fail(published.error());
    }
}

}  // namespace

Task<std::expected<void, std::string>> sync_now(app::AppState& state,
                                                boost::asio::any_io_executor pool,
                                                std::string name) {
    // Asked before the mount lookup, so a user who is offline hears about the connection even if
    // the disk is not mounted either. An empty answer means go on.
    auto refusal = co_await cloud_publish_refusal(
        state, app::i18n_error("err.offline.sincronizza", {},
                               "Offline: riconnettiti per sincronizzare le modifiche."));
    if (refusal) co_return std::unexpected(std::move(*refusal));
    // Only the cloud space is searched, so a local disk of the same name is not found and gets the
    // message below.
    auto disk = mounted_disk_handle(state, app::kCloudSpace, name);
    if (!disk) co_return std::unexpected("Monta il disco cloud per sincronizzare.");
    // The handle moves into the job, and the command waits for the job to end before it answers.
    const auto published = co_await publish_sync_job(std::move(pool), std::move(*disk));
    if (!published) co_return std::unexpected(app::copy_in_progress_error(published.error()));
    co_return std::expected<void, std::string>{};
}

CommandRow sync_now_row() {
    return async_command<sync_now_command>("sync_now", Arg<Text>{"name"});
}

}  // namespace velmora::commands
