/*
 * Answers the page's questions on the state of things: diagnostic log, uploads of a disk,
 * connection, session expiry, reclaims and what a chosen folder holds. Most handlers read a value
 * and reply. upload_status does more: while it has the mount table it also takes out the finalised
 * mounts, copies the figures of the wanted disk, and only afterwards lets the taken handles go on
 * the blocking pool.
 */
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/space_move_mark.hpp>
#include <velmora/app/storage_failure_text.hpp>
#include <velmora/commands/application/diag_log_files.hpp>
#include <velmora/commands/application/finalised_mounts.hpp>
#include <velmora/commands/application/status_commands.hpp>
#include <velmora/commands/local_files/local_folders.hpp>
#include <velmora/commands/records/account_records.hpp>
#include <velmora/commands/records/disk_records.hpp>
#include <velmora/engine/went_offline.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/state/diag_log.hpp>
#include <velmora/storage/session_expiry.hpp>

namespace velmora::commands {
namespace {

void log_verboso_ferma(CommandContext& context) {
    app::stop_timing_log("log verboso fermato dall'utente (BK-24)");
    context.call.reply.succeed(nullptr);
}

void log_verboso_stato(CommandContext& context) {
    // The size is summed from the files at each call, so it follows the log as it grows or is
    // deleted.
    context.call.reply.succeed_ordered(
        VerboseLogState{state::debug_log_enabled(), diag_log_bytes()});
}

// Turns an outcome into the command's one reply: the value itself, such as the path opened or the
// bytes freed, or the error text as a failure.
template <class T>
void answer_outcome(CommandContext& context, const std::expected<T, std::string>& outcome) {
    if (outcome) {
        context.call.reply.succeed(*outcome);
    } else {
        context.call.reply.fail(outcome.error());
    }
}

void open_diag_log_command(CommandContext& context) {
    answer_outcome(context, open_diag_log(context.state->open_with_default_program));
}

void elimina_log_diagnostico(CommandContext& context) {
    answer_outcome(context, delete_diag_log());
}

void upload_status(CommandContext& context, std::string name, std::string space) {
    const app::DiskKey key = app::disk_key(space, name);
    // The mount table is reachable only inside this call, so all that the reply needs is copied
    // out of it, along with the handles to release.
    auto [finalised, status] = context.state->mounts.with([&](MountTable& mounts) {
        // Done before the search, so a disk whose mount has just been finalised is no longer found
        // and answers null.
        MountHandles taken = take_finalised_mounts(mounts);
        std::optional<UploadStatus> found;
        // An entry may hold an empty handle; it counts as no mount, and the check keeps the
        // dereference below valid.
        if (const auto entry = mounts.find(key); entry != mounts.end() && entry->second) {
            const mount::MountHandle& handle = *entry->second;
            const auto failure = mount::upload_failure_cached(handle);
            const engine::DiskUsageSummary usage = mount::usage_summary_cached(handle);
            found =
                UploadStatus{.pending = mount::pending_upload_count_cached(handle),
                             .closing = !handle.host,
                             .kbps = mount::upload_rate_get(handle) / 1024,
                             .errore = failure ? std::optional(app::storage_failure_text(*failure))
                                               : std::nullopt,
                             .non_salvati = mount::unstored_files_cached(handle),
                             .files = usage.files,
                             .dirs = usage.folders,
                             .logical_bytes = usage.logical_bytes,
                             .physical_bytes = usage.stored_bytes};
        }
        return std::pair(std::move(taken), found);
    });
    // Stands after the table has been given back, so that releasing a mount does not keep others
    // from the table.
    release_on_blocking_pool(context.app.blocking_pool(), std::move(finalised));
    // Null tells the page that the disk has no mount, which differs from a mount with nothing
    // pending.
    context.call.reply.succeed_ordered(status ? nlohmann::ordered_json(*status)
                                              : nlohmann::ordered_json(nullptr));
}

void offline_notice(CommandContext& context) {
    context.call.reply.succeed(engine::take_went_offline());
}

void sessione_stato(CommandContext& context) {
    context.call.reply.succeed_ordered(
        SessionState{storage::session_expired(), storage::session_expiry()});
}

void reclaim_active(CommandContext& context) {
    context.call.reply.succeed(context.state->reclaims_active->load());
}

// Whether the folder holds anything but the copies of a move that a crash cut short.
bool holds_something(const std::filesystem::path& folder) {
    // Asked once for the folder, before the listing: only when a cut move is found are its entries
    // passed over below.
    const bool cut_move = app::space_move_origin(folder).has_value();
    std::error_code error;
    // With an error_code the listing does not throw: a folder that cannot be opened sets it, the
    // loop is not entered and the answer is false.
    std::filesystem::directory_iterator listing(folder, error);
    // The error is tested before each entry, as increment can fail midway; what was seen until
    // then has been copies of the move only, so the answer stays false.
    for (const std::filesystem::directory_iterator end; !error && listing != end;
         listing.increment(error)) {
        // After a cut move, a folder with only that move's entries gives false, and one further
        // file makes it true. Without a cut move the first entry is enough, hidden files included.
        if (!cut_move || !app::is_space_move_entry(listing->path().filename().native()))
            return true;
    }
    return false;
}

// "velmora" for a data space, "foreign" for a folder holding anything else, "empty" for an
// empty folder or one that cannot be listed. The copies of a cut move count as nothing, so that
// the move into that folder is offered again. It only looks.
void space_dir_status(CommandContext& context, std::string path) {
    const std::filesystem::path folder(path);
    // Tested first, because a data space holds entries too and would otherwise be called
    // "foreign".
    if (is_space_dir(folder)) {
        context.call.reply.succeed("velmora");
        return;
    }
    context.call.reply.succeed(holds_something(folder) ? "foreign" : "empty");
}

}  // namespace

void add_status_commands(CommandTable& table) {
    table.add(sync_command<log_verboso_ferma>("log_verboso_ferma"));
    table.add(sync_command<log_verboso_stato>("log_verboso_stato"));
    table.add(sync_command<open_diag_log_command>("open_diag_log"));
    table.add(sync_command<elimina_log_diagnostico>("elimina_log_diagnostico"));
    // The space goes through Space::read, which makes "local" of any text but "cloud", so the key
    // is built from one of these two.
    table.add(sync_command<upload_status>("upload_status", Arg<Text>{"name"}, Arg<Space>{"space"}));
    table.add(sync_command<offline_notice>("offline_notice"));
    table.add(sync_command<sessione_stato>("sessione_stato"));
    table.add(sync_command<reclaim_active>("reclaim_active"));
    table.add(sync_command<space_dir_status>("space_dir_status", Arg<Text>{"path"}));
}

}  // namespace velmora::commands
