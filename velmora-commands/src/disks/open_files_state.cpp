/*
 * Reports which files are open for writing on the mounted disks and whether writes are under way.
 * A single visit to the mount table gathers the files and the writer counts into one DrivesAtWork.
 * That result is logged first, and only then are its files moved into the answer, which the
 * command sends as ordered JSON.
 */
#include <fmt/format.h>

#include <algorithm>
#include <velmora/app/mount_activity.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/app/shell_records.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/commands/disks/open_file_texts.hpp>
#include <velmora/commands/disks/open_files_state.hpp>
#include <velmora/mount/mount_services.hpp>

namespace velmora::commands {
namespace {

// Limits the log line alone: with 11 open files it gives the count 11, lists eight entries and
// ends in an ellipsis, while the answer is built from the full list.
constexpr std::size_t kLoggedOpenFiles = 8;

struct DrivesAtWork {
    std::vector<fs::OpenForWriting> files;
    std::uint64_t copies = 0;
};

void add_live_drive(DrivesAtWork& seen, const mount::MountHandle* handle) {
    // A handle without a host adds neither files nor copies.
    if (handle == nullptr || !handle->host) return;
    auto files = mount::files_open_for_writing_locked(*handle);
    seen.files.insert(seen.files.end(), std::make_move_iterator(files.begin()),
                      std::make_move_iterator(files.end()));
    seen.copies += mount::active_writer_count_locked(*handle);
}

DrivesAtWork drives_at_work(app::AppState& state, const std::optional<std::string>& name,
                            const std::optional<std::string>& space) {
    return state.mounts.with([&](const auto& mounts) {
        DrivesAtWork seen;
        // The table is keyed by space and name together, so one given without the other selects
        // nothing and every mounted disk is counted. A named disk that is not mounted gives an
        // empty result, not an error.
        if (name && space) {
            const auto found = mounts.find(app::disk_key(*space, *name));
            if (found != mounts.end()) add_live_drive(seen, found->second.get());
        } else {
            for (const auto& [key, handle] : mounts) add_live_drive(seen, handle.get());
        }
        return seen;
    });
}

void log_open_files(const DrivesAtWork& seen) {
    if (seen.files.empty()) return;
    std::string entries;
    const std::size_t logged = std::min(seen.files.size(), kLoggedOpenFiles);
    for (std::size_t i = 0; i < logged; ++i) {
        if (i > 0) entries += ", ";
        entries += open_write_entry_text(seen.files[i]);
    }
    if (seen.files.size() > kLoggedOpenFiles) entries += ", …";
    app::log_timing(fmt::format("file_aperti_in_modifica: {} voci, {} scritture attive — {}",
                                seen.files.size(), seen.copies, entries));
}

Task<void> file_aperti_in_modifica(CommandContext& context, std::optional<std::string> name,
                                   std::optional<std::string> space) {
    context.call.reply.succeed_ordered(
        nlohmann::ordered_json(open_files_state(*context.state, name, space)));
    co_return;
}

}  // namespace

OpenFilesState open_files_state(app::AppState& state, const std::optional<std::string>& name,
                                const std::optional<std::string>& space) {
    DrivesAtWork seen = drives_at_work(state, name, space);
    // Must come before the move below, which empties the list this reads.
    log_open_files(seen);
    return {.aperti = app::open_file_infos(app::files_by_name(std::move(seen.files))),
            .scrivendo = seen.copies > 0};
}

CommandRow file_aperti_in_modifica_row() {
    return async_command<file_aperti_in_modifica>(
        "file_aperti_in_modifica", Arg<Optional<Text>>{"name"}, Arg<Optional<Text>>{"space"});
}

}  // namespace velmora::commands
