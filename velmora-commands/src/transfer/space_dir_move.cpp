/*
 * Moves a space's local entries to another folder by copying them first and removing the old ones
 * last. move_space_dir marks the target, copies the entries and returns a SpaceCopy; commit on it
 * clears the old folder, while destroying it without commit clears the new one. The mark stays in
 * the target for as long as the copy is unsettled, and discard_cut_move uses it to recognise and
 * clear a copy that was cut short. move_target_refusal tells beforehand whether two folders
 * overlap in a way that rules out the move.
 */
#include <velmora/app/data_folder.hpp>
#include <velmora/app/space_move_mark.hpp>
#include <velmora/commands/transfer/os_error_text.hpp>
#include <velmora/commands/transfer/space_dir_move.hpp>
#include <velmora/state/local_space_entries.hpp>
#include <velmora/storage/file_io.hpp>

namespace velmora::commands {
namespace {

std::unexpected<std::string> copy_failure(std::error_code error) {
    return std::unexpected(os_error_text(error));
}

// A file of the space, copied readable by this user only (0600) from the moment it exists, as a
// restored backup's files are, and flushed to the disk.
std::expected<void, std::string> copy_private_file(const std::filesystem::path& source,
                                                   const std::filesystem::path& destination) {
    if (const std::error_code error = storage::copy_file_flushed(source, destination, 0600))
        return copy_failure(error);
    return {};
}

std::expected<void, std::string> copy_space_entry(const std::filesystem::path& source,
                                                  const std::filesystem::path& destination) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(source, error);
    if (error || !std::filesystem::exists(status)) return {};  // not in the old folder
    // The parent has to exist before either kind of copy can write below it.
    if (auto made = app::create_private_folders(destination.parent_path()); !made)
        return copy_failure(made.error());
    // The status is that of the entry itself, so a link to a folder does not count as a folder
    // here and goes to copy_private_file.
    if (std::filesystem::is_directory(status)) return copy_dir_recursive(source, destination);
    return copy_private_file(source, destination);
}

// Whether `inner` is `outer` or lies below it (both absolute, normalised, no trailing "/").
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    // Compares whole components, not characters: "/data/space2" does not lie within "/data/space",
    // although the text begins alike.
    return std::ranges::mismatch(outer, inner).in1 == outer.end();
}

}  // namespace

std::expected<void, std::string> copy_dir_recursive(const std::filesystem::path& source,
                                                    const std::filesystem::path& destination) {
    // Made before the listing, so that an empty source folder still gives an empty folder in the
    // copy.
    if (auto made = app::create_private_folders(destination); !made)
        return copy_failure(made.error());
    std::error_code error;
    std::filesystem::directory_iterator entries(source, error);
    if (error) return copy_failure(error);
    for (const std::filesystem::directory_entry& entry : entries) {
        const auto target = destination / entry.path().filename();
        // is_directory follows links, so the second test is needed to keep the recursion from
        // descending through a link to a folder, which could lead outside the source or back into
        // it.
        if (entry.is_directory(error) && !entry.is_symlink(error)) {
            auto copied = copy_dir_recursive(entry.path(), target);
            if (!copied) return copied;
            continue;
        }
        if (auto copied = copy_private_file(entry.path(), target); !copied) return copied;
    }
    // Flushed after the last entry, so that the names created in this folder reach the disk too.
    // Each subfolder has done the same in its own call.
    if (const std::error_code flushed = storage::sync_folder(destination))
        return copy_failure(flushed);
    return {};
}

SpaceCopy::SpaceCopy(std::filesystem::path from, std::filesystem::path to)
    : from_(std::move(from)), to_(std::move(to)) {}

// Leaves `other` settled, so that its destructor does not remove the files that the new object now
// answers for.
SpaceCopy::SpaceCopy(SpaceCopy&& other) noexcept
    : from_(std::move(other.from_)),
      to_(std::move(other.to_)),
      settled_(std::exchange(other.settled_, true)) {}

// Undoes a copy that was not committed. The entries go before the mark: if the process stops in
// between, the mark is still there for discard_cut_move.
SpaceCopy::~SpaceCopy() {
    if (settled_) return;
    app::remove_space_entries(to_);
    app::unmark_space_move(to_);
}

// Settles the copy first, so that the destructor leaves the new entries alone, then clears the old
// folder. From here on the old entries cannot be brought back, so call it once nothing relies on
// `from_` any more.
void SpaceCopy::commit() {
    settled_ = true;
    app::remove_space_entries(from_);
    app::unmark_space_move(to_);
}

std::expected<SpaceCopy, std::string> move_space_dir(const std::filesystem::path& from,
                                                     const std::filesystem::path& to) {
    // Marked before the first file is copied, so that a copy cut short at any later point can be
    // recognised.
    if (const std::error_code marked = app::mark_space_move(to, from)) return copy_failure(marked);
    // Takes charge of the target before the loop: each early return below destroys it and so
    // removes what was copied so far.
    SpaceCopy copy(from, to);
    for (const std::string_view entry : state::kLocalSpaceEntries) {
        auto copied = copy_space_entry(from / entry, to / entry);
        if (!copied) return std::unexpected(std::move(copied.error()));
    }
    if (const std::error_code flushed = storage::sync_folder(to)) return copy_failure(flushed);
    // The result is move-constructed from the local, which is left settled and does nothing when
    // it is destroyed.
    return copy;
}

void discard_cut_move(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without a mark nothing is touched. The folder in use is protected as well: `to` is left
    // alone if it is `from` or contains it.
    if (to == from || lies_within(from, to) || !app::space_move_origin(to)) return;
    app::remove_space_entries(to);
    app::unmark_space_move(to);
}

// Gives the text of the refusal, or nullopt if the move may go ahead.
std::optional<std::string> move_target_refusal(const std::filesystem::path& from,
                                               const std::filesystem::path& to) {
    // A target inside an entry that is to be copied would make the copy run into itself.
    const bool inside_an_entry =
        std::ranges::any_of(state::kLocalSpaceEntries,
                            [&](std::string_view entry) { return lies_within(to, from / entry); });
    // With `from` at "/data/v", the target "/data" is refused because it contains the source. The
    // same folder passes this second test.
    if (inside_an_entry || (to != from && lies_within(from, to))) {
        // Uses the same form as the real system errors, on Linux "Invalid argument (os error 22)".
        return os_error_text(std::make_error_code(std::errc::invalid_argument));
    }
    return std::nullopt;
}

}  // namespace velmora::commands
