#pragma once
// Steps the long transfer commands share: the look-up of a disk in the mounted-disks table
// (a disk closing in the background is still there), the reading of a job's two-level answer,
// the elapsed milliseconds of a timing line and the file dialogs' filters.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/app/blocking_job.hpp>
#include <velmora/app/space_choice.hpp>
#include <velmora/app/user_error.hpp>
#include <velmora/desktop/save_dialog.hpp>

namespace velmora::commands {

[[nodiscard]] inline bool transfer_disk_in_mount_table(app::AppState& state, std::string_view space,
                                                       std::string_view name) {
    const app::DiskKey key = app::disk_key(space, name);
    return state.mounts.with([&](const auto& mounts) { return mounts.contains(key); });
}

// The routine's answer; a job that ended without one (an exception, a cancel, no runtime)
// gives "err.sessione.scaduta" while the account session has expired, else the system form.
template <class T>
[[nodiscard]] std::expected<T, std::string> transfer_job_answer(
    app::JobResult<app::JobResult<T>> answer) {
    if (!answer) return std::unexpected(app::session_expired_error(answer.error()));
    return std::move(*answer);
}

[[nodiscard]] inline std::uint64_t transfer_elapsed_ms(
    std::chrono::steady_clock::time_point started) {
    const auto elapsed = std::chrono::steady_clock::now() - started;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The filters of the dialogs that choose a ZIP archive and a disk package.
[[nodiscard]] inline desktop::FileFilter zip_archive_filter() {
    return {"Archivio ZIP", {"zip"}};
}
[[nodiscard]] inline desktop::FileFilter disk_package_filter() {
    return {"Disco Velmora", {"velmora"}};
}

}  // namespace velmora::commands
