/*
 * Writes the local data folder to a zip archive and restores such an archive into an empty folder,
 * for two page commands. Both ask for their paths through dialogs, run the archive work as a long
 * job and answer through the call's reply, with null when a dialog ends without a choice. Since
 * the page can act while a dialog is open, each command tests the disks before asking and again
 * before it relies on the result: export with the backup walk held, import under the session lock.
 */
#include <velmora/app/backup_gate.hpp>
#include <velmora/app/config_update.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/local_files/page_dialogs.hpp>
#include <velmora/commands/transfer/backup_archive.hpp>
#include <velmora/commands/transfer/backup_commands.hpp>
#include <velmora/commands/transfer/data_folder_commands.hpp>
#include <velmora/commands/transfer/os_error_text.hpp>
#include <velmora/engine/export_leftovers.hpp>
#include <velmora/storage/file_io.hpp>
#include <velmora/storage/local_stores.hpp>

#include "transfer_command_steps.hpp"

namespace velmora::commands {
namespace {

bool backup_disks_in_table(app::AppState& state) {
    return state.mounts.with([](const auto& mounts) { return !mounts.empty(); });
}

std::string export_refusal() {
    return app::i18n_error("err.smonta_prima.esporta", {}, "Smonta i dischi prima di esportare.");
}

// A reclaim still counted in reclaims_active refuses the export just as a disk in the mounts table
// does: both must be at rest before the folder is read.
bool export_refused_now(app::AppState& state) {
    return backup_disks_in_table(state) || state.reclaims_active->load() > 0;
}

std::string export_changes_refusal() {
    return app::i18n_error("err.attendi_prima.esporta", {},
                           "Attendi la fine delle operazioni sui dischi prima di esportare.");
}

std::string export_inside_refusal() {
    return app::i18n_error("err.backup.dentro_cartella", {},
                           "Salva il backup fuori dalla cartella dello spazio dati.");
}

// The folder with its links resolved as far as it exists; as written when it cannot be.
std::filesystem::path resolved_folder(const std::filesystem::path& folder) {
    // weakly_canonical accepts a path whose tail is missing, which an archive about to be created
    // needs. normalised_folder then drops a trailing slash, which would count as one more
    // component in the comparison below.
    std::error_code error;
    std::filesystem::path real = std::filesystem::weakly_canonical(folder, error);
    return normalised_folder(error ? folder : real);
}

// An archive there would hold its own partial file.
bool lies_in_data_folder(const std::filesystem::path& archive,
                         const std::filesystem::path& data_folder) {
    const std::filesystem::path inner = resolved_folder(archive);
    const std::filesystem::path outer = resolved_folder(data_folder);
    // Compares whole path components, not characters. With /data/v as outer, /data/v/b.zip uses up
    // outer and so lies inside, while /data/v2/b.zip parts from it at v2 and does not.
    return std::ranges::mismatch(outer, inner).in1 == outer.end();
}

// Copies the path out under the session mutex, which is released on return, so the long archive
// job does not keep other users of the session waiting.
Task<std::filesystem::path> session_data_folder(app::AppState& state) {
    const auto session = co_await state.session.mutex.lock();
    co_return state.session.session.space_dir;
}

std::string import_mounted_refusal() {
    return app::i18n_error("err.smonta_prima.importa", {}, "Smonta i dischi prima di importare.");
}

std::string import_signed_in_refusal() {
    return app::i18n_error("err.esci_prima.importa", {}, "Esci prima di importare un backup.");
}

// Anything listed, or an entry that cannot be read, counts; a folder that cannot be listed
// does not.
bool holds_anything(const std::filesystem::path& folder) {
    // A folder that does not exist yet sets the error and so passes as empty.
    std::error_code error;
    std::filesystem::directory_iterator listing(folder, error);
    return !error && listing != std::filesystem::directory_iterator();
}

// The backup written to `chosen` while the disks are held still; the path, or the refusal. The
// hold ends with this call, before the answer leaves: the page may change the disks at once.
Task<std::expected<std::string, std::string>> write_backup(CommandContext& context,
                                                           std::string chosen) {
    app::AppState& state = *context.state;
    // What the page started while the dialog was open is looked at again.
    const auto walk = app::begin_backup_walk(state);
    // Taken before the disks are tested again, so that what the test finds still holds while the
    // archive is written.
    if (!walk) co_return std::unexpected(export_changes_refusal());
    if (export_refused_now(state)) co_return std::unexpected(export_refusal());
    const std::filesystem::path data_folder = co_await session_data_folder(state);
    if (lies_in_data_folder(chosen, data_folder))
        co_return std::unexpected(export_inside_refusal());
    // velmora-backup.zip is first written as velmora-backup.zip.part in the same folder, so the
    // rename stays on one file system and an older archive under the chosen name is replaced only
    // by a finished one.
    const std::filesystem::path part = chosen + ".part";
    // Noted before it is made: a backup cut by a crash leaves its half copy to the next start.
    const auto noted = engine::note_export_temporaries({part});
    if (!noted) co_return std::unexpected(os_error_text(noted.error()));
    const auto written = co_await export_backup_job(context.app.long_jobs(), data_folder, part);
    std::error_code error;
    if (written) std::filesystem::rename(part, chosen, error);
    if (written && !error) {
        engine::unmark_exported_file(chosen);
        // The new name is an entry of the parent folder, so that folder is synced too for the
        // rename to last through a power cut. A failed sync is answered as a failure.
        error = storage::sync_folder(std::filesystem::path(chosen).parent_path());
    }
    if (!written || error) {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);  // a half copy of the account record stays nowhere
        // With `written` set, the job ended well and the rename or the sync failed, so the
        // system's error is told; otherwise the job brings its own text.
        co_return std::unexpected(written ? os_error_text(error) : written.error());
    }
    co_return chosen;
}

Task<void> export_backup_command(CommandContext& context) {
    // Refuses before the user is sent through a dialog; write_backup makes the same test again
    // afterwards.
    if (export_refused_now(*context.state)) {
        context.call.reply.fail(export_refusal());
        co_return;
    }
    desktop::SaveDialog dialog{"Salva il backup Velmora", "velmora-backup.zip",
                               zip_archive_filter()};
    const auto chosen = co_await ask_issued_path(context, std::move(dialog));
    if (!chosen) {
        context.call.reply.succeed(nullptr);
        co_return;
    }
    const auto written = co_await write_backup(context, *chosen);
    if (!written) {
        context.call.reply.fail(written.error());
        co_return;
    }
    context.call.reply.succeed(*written);
}

// Under the session lock, once the backup is in place.
std::expected<void, std::string> switch_to_restored(app::AppState& state,
                                                    const std::filesystem::path& folder,
                                                    storage::LocalSpaceStores stores) {
    // A disk may have been mounted, or the user may have signed in, while the dialogs and the
    // restore ran. A refusal here leaves config and session as they were, and the restored files
    // stay in their folder.
    if (backup_disks_in_table(state)) return std::unexpected(import_mounted_refusal());
    if (state.session.session.local_space) return std::unexpected(import_signed_in_refusal());
    // Saved before the session is touched, so a failed save leaves the session on its old folder
    // and stores.
    const auto saved = app::update_config(
        state.config_path, [&](app::Config& config) { config.space_dir = folder.string(); });
    if (!saved) return std::unexpected(os_error_text(saved.error()));
    app::Session& session = state.session.session;
    session.space_dir = folder;
    session.local_backend = std::move(stores.backend);
    session.local_store = std::move(stores.store);
    session.local_space.reset();
    return {};
}

Task<void> import_backup_command(CommandContext& context) {
    app::AppState& state = *context.state;
    if (backup_disks_in_table(state)) {
        context.call.reply.fail(import_mounted_refusal());
        co_return;
    }
    // The lock ends with the inner block: held any longer, it would block other users of the
    // session for as long as the dialogs stay open.
    bool signed_in = false;
    {
        const auto session = co_await state.session.mutex.lock();
        signed_in = state.session.session.local_space != nullptr;
    }
    if (signed_in) {
        context.call.reply.fail(import_signed_in_refusal());
        co_return;
    }
    desktop::OpenDialog pick_archive{"Scegli il backup Velmora (.zip)", zip_archive_filter()};
    const auto archive = co_await ask_issued_path(context, std::move(pick_archive));
    if (!archive) {
        context.call.reply.succeed(nullptr);
        co_return;
    }
    desktop::FolderDialog pick_folder{"Cartella vuota dove ripristinare il backup", std::nullopt};
    const auto folder = co_await ask_issued_path(context, std::move(pick_folder));
    if (!folder) {
        context.call.reply.succeed(nullptr);
        co_return;
    }
    if (holds_anything(*folder)) {
        context.call.reply.fail(app::i18n_error("err.ripristino.cartella_vuota", {},
                                                "Scegli una cartella vuota per il ripristino."));
        co_return;
    }
    const auto restored = co_await import_backup_job(context.app.long_jobs(), *archive, *folder);
    if (!restored) {
        context.call.reply.fail(restored.error());
        co_return;
    }
    // Opened before the config names the folder, so a restored folder that will not open changes
    // neither config nor session.
    auto stores = storage::open_local_backend(*folder);
    if (!stores) {
        context.call.reply.fail(stores.error());
        co_return;
    }
    // Held to the end of the command, so no other holder of the mutex comes between the sign-in
    // test and the swap of stores in switch_to_restored.
    const auto session = co_await state.session.mutex.lock();
    const auto switched = switch_to_restored(state, *folder, std::move(*stores));
    if (switched) {
        context.call.reply.succeed(*folder);
    } else {
        context.call.reply.fail(switched.error());
    }
}

}  // namespace

CommandRow export_backup_row() {
    return async_command<export_backup_command>("export_backup");
}

CommandRow import_backup_row() {
    return async_command<import_backup_command>("import_backup");
}

}  // namespace velmora::commands
