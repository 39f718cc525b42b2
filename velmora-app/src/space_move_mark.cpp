/*
 * Records in a folder where its space entries were moved from, so that the old copies can be
 * removed later, even after a restart. The mark file holds the origin's path; finish_space_move
 * reads it, clears the origin and then drops the mark.
 */
#include <algorithm>
#include <velmora/app/space_move_mark.hpp>
#include <velmora/state/local_space_entries.hpp>
#include <velmora/storage/file_io.hpp>

namespace velmora::app {

std::error_code mark_space_move(const std::filesystem::path& to,
                                const std::filesystem::path& from) {
    const std::string& origin = from.native();
    // The path's native bytes are stored without a terminator or conversion, and space_move_origin
    // rebuilds the path from the whole file.
    return storage::write_file_durably(
        to / kSpaceMoveMark, {reinterpret_cast<const std::uint8_t*>(origin.data()), origin.size()});
}

std::optional<std::filesystem::path> space_move_origin(const std::filesystem::path& folder) {
    const auto bytes = storage::read_file(folder / kSpaceMoveMark);
    if (!bytes) return std::nullopt;
    return std::filesystem::path(std::string(bytes->begin(), bytes->end()));
}

void unmark_space_move(const std::filesystem::path& folder) {
    if (!storage::unlink_file(folder / kSpaceMoveMark)) (void)storage::sync_folder(folder);
}

void finish_space_move(const std::filesystem::path& data_folder) {
    const auto origin = space_move_origin(data_folder);
    if (!origin) return;
    std::error_code error;
    // The origin may be another name for the data folder, such as a symbolic link; removing its
    // entries would then delete the live ones.
    if (!origin->empty() && !std::filesystem::equivalent(*origin, data_folder, error))
        remove_space_entries(*origin);
    // The mark goes last: if the process ends before this, the next call repeats the removal, and
    // entries already gone do no harm.
    unmark_space_move(data_folder);
}

void remove_space_entries(const std::filesystem::path& folder) {
    for (const std::string_view entry : state::kLocalSpaceEntries) {
        std::error_code ignored;
        std::filesystem::remove_all(folder / entry, ignored);
    }
}

bool is_space_move_entry(std::string_view name) {
    return name == kSpaceMoveMark ||
           std::ranges::find(state::kLocalSpaceEntries, name) != state::kLocalSpaceEntries.end();
}

}  // namespace velmora::app
