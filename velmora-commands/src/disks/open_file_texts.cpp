/*
 * Turns reports on open files into short Italian texts, using a file tag in place of the path for
 * the detailed lines and the bare file name for the bullets.
 */
#include <fmt/format.h>

#include <velmora/commands/disks/open_file_texts.hpp>
#include <velmora/commands/texts/log_value.hpp>
#include <velmora/mount/mount_trace.hpp>

namespace velmora::commands {

std::string open_handle_line(const fs::OpenHandleReport& handle) {
    // A missing extension or last operation gets a placeholder, so the line keeps its shape: with
    // neither, it reads ".- ?(" after the tag.
    const std::string extension = handle.extension.empty() ? "-" : log_value(handle.extension);
    const std::string note = handle.last_op.empty() ? "?" : log_value(handle.last_op);
    return fmt::format("{} .{} {}{}({} {}, ferma da {}s, aperto da {}s, {} byte)",
                       mount::file_tag(handle.path), extension,
                       handle.noise ? "[file di servizio] " : "",
                       handle.cleaned_up ? "[app ha gia' chiuso] " : "", note,
                       handle.writable ? "aperto in scrittura" : "APERTO IN SOLA LETTURA",
                       handle.since_last_write, handle.since_open, handle.size);
}

std::string open_handle_bullet(const fs::OpenHandleReport& handle) {
    const auto slash = handle.path.rfind('/');
    // "/a/b.txt" gives "b.txt"; a path without a slash is used whole.
    return "\u2022 " + (slash == std::string::npos ? handle.path : handle.path.substr(slash + 1));
}

std::string open_write_entry_text(const fs::OpenForWriting& file) {
    const std::string tag = mount::file_tag(file.path);
    // An absent time means never written, unlike 0, which prints as "fermo da 0s".
    if (!file.since_last_write) return tag + " (mai scritto)";
    return fmt::format("{} (fermo da {}s)", tag, *file.since_last_write);
}

}  // namespace velmora::commands
