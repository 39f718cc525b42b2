/*
 * Tells the page which folder holds the local data, lets the user pick another and switches to it,
 * with or without moving the data. A switch needs the disks unmounted and the user signed out, and
 * runs under both a disk-change guard and the session lock. It opens the new folder, copies the
 * data if asked, saves the config and only then changes the session, so each failure on the way
 * leaves the session on the old folder. The path normalisation defined here also serves the backup
 * commands.
 */
#include <velmora/app/backup_gate.hpp>
#include <velmora/app/config_update.hpp>
#include <velmora/app/data_folder.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/commands/local_files/local_folders.hpp>
#include <velmora/commands/local_files/page_dialogs.hpp>
#include <velmora/commands/transfer/data_folder_commands.hpp>
#include <velmora/commands/transfer/os_error_text.hpp>
#include <velmora/commands/transfer/space_dir_move.hpp>
#include <velmora/storage/local_stores.hpp>

namespace velmora::commands {
namespace {

constexpr std::string_view kPickSpaceDirTitle = "Scegli la cartella dello spazio dati Velmora";

Task<std::filesystem::path> session_space_dir(app::AppState& state) {
    const auto session = co_await state.session.mutex.lock();
    co_return state.session.session.space_dir;
}

Task<void> space_dir_command(CommandContext& context) {
    context.call.reply.succeed((co_await session_space_dir(*context.state)).string());
}

Task<void> pick_space_dir_command(CommandContext& context) {
    const std::filesystem::path current = co_await session_space_dir(*context.state);
    desktop::FolderDialog dialog{std::string(kPickSpaceDirTitle), std::nullopt};
    // With no folder set yet, start_folder stays unset and the dialog chooses where to open.
    if (!current.empty()) dialog.start_folder = current.string();
    const auto chosen = co_await ask_issued_path(context, std::move(dialog));
    context.call.reply.succeed(issued_path_answer(chosen));
}

bool any_disk_mounted(app::AppState& state) {
    return state.mounts.with([](const auto& mounts) { return !mounts.empty(); });
}

// The caller holds the session mutex: the session is read and changed here without taking it.
std::expected<void, std::string> switch_space_dir(app::AppState& state, const std::string& path,
                                                  bool move_data) {
    if (state.session.session.local_space) {
        return std::unexpected(
            app::i18n_error("err.esci_prima.cartella", {}, "Esci prima di cambiare cartella."));
    }
    const std::filesystem::path to = normalised_folder(path);
    const std::filesystem::path from = state.session.session.space_dir;
    // Called before `moving` is worked out, so that is_space_dir(to) judges the target as this
    // call leaves it.
    discard_cut_move(normalised_folder(from), to);
    // Data moves only from a folder that holds a space into one that does not. If `to` already
    // holds a space, it is opened as it is, even with move_data true, and the data in `from` is
    // not copied over it.
    const bool moving = move_data && is_space_dir(from) && !is_space_dir(to);
    if (moving) {
        if (auto refusal = move_target_refusal(normalised_folder(from), to)) {
            return std::unexpected(std::move(*refusal));
        }
    }
    // Made private first when missing, as at start-up; a failure is the back end's to report.
    (void)app::create_private_folders(to);
    // Opened before any data is copied, so a target that cannot be used is refused without the
    // cost of a move.
    auto stores = storage::open_local_backend(to);
    if (!stores) return std::unexpected(std::move(stores.error()));
    // Owns the copied data until commit; it is declared out here so that it outlives the block
    // that fills it and covers the config save as well.
    std::optional<SpaceCopy> copy;
    if (moving) {
        auto moved = move_space_dir(from, to);
        if (!moved) return std::unexpected(std::move(moved.error()));
        copy.emplace(std::move(*moved));
    }
    const auto saved = app::update_config(
        state.config_path, [&](app::Config& config) { config.space_dir = to.string(); });
    if (!saved) return std::unexpected(os_error_text(saved.error()));  // the copies go
    app::Session& session = state.session.session;
    session.space_dir = to;
    session.local_backend = std::move(stores->backend);
    session.local_store = std::move(stores->store);
    session.local_space.reset();
    // Comes last: before this point a return drops the copies, and from here on config and session
    // both name the new folder.
    if (copy) copy->commit();
    return {};
}

Task<void> set_space_dir_command(CommandContext& context, std::string path, bool move_data) {
    app::AppState& state = *context.state;
    // The page sends the path back as plain text, so it must match one issued by a dialog; the
    // value returned here replaces the page's text from now on.
    auto issued = accept_issued_path(state, path, kInvalidPathText);
    if (!issued) {
        context.call.reply.fail(issued.error());
        co_return;
    }
    path = std::move(*issued);
    if (any_disk_mounted(state)) {
        context.call.reply.fail(app::i18n_error("err.smonta_prima.cartella", {},
                                                "Smonta i dischi prima di cambiare cartella."));
        co_return;
    }
    // Held until the command ends. It is declared before the session lock, so the lock is released
    // first and the guard covers the whole switch.
    const auto change = app::begin_disk_change(state, app::kLocalSpace);
    if (!change) {
        context.call.reply.fail(change.error());
        co_return;
    }
    const auto session = co_await state.session.mutex.lock();
    const auto switched = switch_space_dir(state, path, move_data);
    if (switched) {
        context.call.reply.succeed(nullptr);
    } else {
        context.call.reply.fail(switched.error());
    }
}

}  // namespace

// Makes the path absolute and tidies it by its text alone, without following links: /a/b/../c/
// becomes /a/c/, and then /a/c. A trailing slash leaves an empty file name, which parent_path
// removes; the root has no relative part and is kept as it is. If absolute fails, the result is an
// empty path.
std::filesystem::path normalised_folder(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::path normal = std::filesystem::absolute(folder, ignored).lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

CommandRow space_dir_row() {
    return async_command<space_dir_command>("space_dir");
}

CommandRow pick_space_dir_row() {
    return async_command<pick_space_dir_command>("pick_space_dir");
}

}  // namespace velmora::commands

namespace velmora::commands {

CommandRow set_space_dir_row() {
    return async_command<set_space_dir_command>("set_space_dir", Arg<Text>{"path"},
                                                Arg<Bool>{"moveData"});
}

}  // namespace velmora::commands
