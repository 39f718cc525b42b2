/*
 * Gives a text preview of a file on a mounted disk, either of one stored version or of the current
 * content. Both commands look up the mount handle and run one job on the blocking pool. The job
 * first compares the size known in memory with the preview limit and fetches the content only when
 * it is not over. A file that is too large is a successful answer with a reason and no text, while
 * a failed lookup or fetch is an error.
 */
#include <velmora/app/command_texts.hpp>
#include <velmora/commands/disk_access/disk_access.hpp>
#include <velmora/commands/disks/command_reply.hpp>
#include <velmora/commands/history/file_version_text.hpp>
#include <velmora/commands/jobs/job_shapes.hpp>
#include <velmora/fs/file_versions.hpp>
#include <velmora/mount/shared_fs.hpp>

namespace velmora::commands {
namespace {

using PreviewAnswer = std::expected<app::TextPreview, std::string>;

const app::TextPreview kTooLarge{std::nullopt, "too_large"};

// The sizes below are read under the fs lock, in memory. None when the path or node does not
// resolve: the wrapper's fetch then gives the reason in its own words.
std::optional<std::uint64_t> version_size(const mount::MountAccess& disk, std::string_view path,
                                          std::string_view node) {
    // The lock ends with this function, so the fetch that follows is called without it.
    std::lock_guard lock(disk.fs->mutex);
    const auto plan = fs::fs_version_read_plan(disk.fs->state, path, node);
    if (!plan) return std::nullopt;
    return plan->total;
}

std::optional<std::uint64_t> current_size(const mount::MountAccess& disk, std::string_view path) {
    std::lock_guard lock(disk.fs->mutex);
    const auto node = disk.fs->state.disk.fat.resolve_path_node(path);
    if (!node) return std::nullopt;
    // The lookup's result wraps a pointer to the node, hence the double dereference; the size is
    // copied out while the lock is still held.
    return (*node)->size;
}

// An unknown size counts as not over, so the fetch still runs and can report its error. The limit
// itself passes: were it 100, a file of 100 bytes would be fetched and one of 101 refused.
bool over_limit(std::optional<std::uint64_t> size) {
    return size && *size > app::kTextPreviewLimit;
}

// A fetch error passes through unchanged; only bytes that were really read reach the preview.
PreviewAnswer preview_of(std::expected<std::vector<std::uint8_t>, std::string> content) {
    if (!content) return std::unexpected(std::move(content.error()));
    return app::text_preview(*content);
}

Task<void> live_file_version_text_command(CommandContext& context, std::string name,
                                          std::string space, std::string path, std::string node) {
    auto disk = mounted_disk_handle(*context.state, space, name);
    if (!disk) {
        context.call.reply.fail(disk.error());
        co_return;
    }
    // The closure owns the handle and the texts, so the work on the pool does not lean on this
    // coroutine's locals.
    auto job = [disk = std::move(*disk), path = std::move(path),
                node = std::move(node)]() -> PreviewAnswer {
        // The size comes first so that the content of a large version is never loaded just to be
        // turned down.
        if (over_limit(version_size(disk, path, node))) return kTooLarge;
        return preview_of(mount::version_content_locked(disk, path, node));
    };
    reply_outcome(context.call.reply,
                  co_await run_direct_job(context.app.blocking_pool(), std::move(job)));
}

Task<void> live_file_current_text_command(CommandContext& context, std::string name,
                                          std::string space, std::string path) {
    auto disk = mounted_disk_handle(*context.state, space, name);
    if (!disk) {
        context.call.reply.fail(disk.error());
        co_return;
    }
    auto job = [disk = std::move(*disk), path = std::move(path)]() -> PreviewAnswer {
        // Same order as for a stored version, but the size comes from the file's current node.
        if (over_limit(current_size(disk, path))) return kTooLarge;
        return preview_of(mount::current_text_locked(disk, path));
    };
    reply_outcome(context.call.reply,
                  co_await run_direct_job(context.app.blocking_pool(), std::move(job)));
}

}  // namespace

CommandRow live_file_version_text_row() {
    return async_command<live_file_version_text_command>("live_file_version_text",
                                                         Arg<Text>{"name"}, Arg<Space>{"space"},
                                                         Arg<Text>{"path"}, Arg<Text>{"node"});
}

CommandRow live_file_current_text_row() {
    return async_command<live_file_current_text_command>(
        "live_file_current_text", Arg<Text>{"name"}, Arg<Space>{"space"}, Arg<Text>{"path"});
}

}  // namespace velmora::commands
