#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/disk_access.hpp>
#include <velmora/commands/disks/sync_now.hpp>
#include <velmora/commands/mount_jobs.hpp>

namespace velmora::commands {
namespace {

// Why the session cannot publish now; none while it is online.
std::optional<std::string> sync_refusal(const app::Session& session) {
    if (!session.cloud)
        return app::i18n_error("err.cloud.connettiti", {}, "Connettiti a un account Velmora.");
    if (!session.cloud->online)
        return app::i18n_error("err.offline.sincronizza", {},
                               "Offline: riconnettiti per sincronizzare le modifiche.");
    return std::nullopt;
}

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
    std::optional<std::string> refusal;
    {
        const auto session = co_await state.session.mutex.lock();
        refusal = sync_refusal(state.session.session);
    }
    if (refusal) co_return std::unexpected(std::move(*refusal));
    auto disk = mounted_disk_handle(state, app::kCloudSpace, name);
    if (!disk) co_return std::unexpected("Monta il disco cloud per sincronizzare.");
    const auto published = co_await publish_sync_job(std::move(pool), std::move(*disk));
    if (!published) co_return std::unexpected(app::copy_in_progress_error(published.error()));
    co_return std::expected<void, std::string>{};
}

CommandRow sync_now_row() {
    return async_command<sync_now_command>("sync_now", Arg<Text>{"name"});
}

}  // namespace velmora::commands
