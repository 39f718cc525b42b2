#pragma once
// Moving the local data space from one folder to another, in two steps so that no step can
// leave the program pointing at an emptied folder.
//
// copy_dir_recursive: creates `destination` with its missing parents and copies the tree of
// `source` into it, entries in listing order; a folder (not a link) by recursion, anything else
// as a file copy, which replaces a file of that name and refuses what is not a regular file.
// What it creates is readable by this user only, as the data folder is: folders 0700 (folders
// that exist keep their mode), files 0600. Every file copied and every folder filled is flushed
// to the disk. The first failure ends it and is answered (os_error_text.hpp); what was copied
// stays.
//
// move_space_dir: marks `to` as the target of a move from `from` (space_move_mark.hpp), then
// copies each entry of state::kLocalSpaceEntries that exists in `from` into `to`, in that order,
// as copy_dir_recursive does (a file entry 0600 too), and flushes `to`. On the first failure
// the copies made in `to` and the mark are removed and the failure is answered; `from` is
// untouched. On success the answer is a SpaceCopy: commit() removes the entries from `from` and
// then the mark, while a copy dropped without commit removes its copies and the mark from `to`
// again, leaving `from` as it was. A crash in between leaves the mark, which the next start
// (the configuration naming `to`) or discard_cut_move (it does not) settles.
//
// discard_cut_move: when `to` holds the mark of a move a crash cut short and is neither `from`
// nor a folder holding it, the copies there and the mark go, so that `to` is again the folder it
// was before that move.
//
// move_target_refusal: the refusal ("Invalid argument (os error 22)") of a target inside one of
// the entries that would move, or holding `from` (other than `from` itself), where the copy or
// the removal would destroy the other side. Both folders absolute and normalised.
//
// Blocking; any thread. Nothing shared is touched.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::commands {

[[nodiscard]] std::expected<void, std::string> copy_dir_recursive(
    const std::filesystem::path& source, const std::filesystem::path& destination);

class SpaceCopy {
  public:
    SpaceCopy(std::filesystem::path from, std::filesystem::path to);
    SpaceCopy(SpaceCopy&& other) noexcept;
    SpaceCopy& operator=(SpaceCopy&&) = delete;
    SpaceCopy(const SpaceCopy&) = delete;
    SpaceCopy& operator=(const SpaceCopy&) = delete;
    ~SpaceCopy();

    // The copy is now the data space: the old entries go (failures ignored).
    void commit();

  private:
    std::filesystem::path from_;
    std::filesystem::path to_;
    bool settled_ = false;
};

[[nodiscard]] std::expected<SpaceCopy, std::string> move_space_dir(
    const std::filesystem::path& from, const std::filesystem::path& to);

void discard_cut_move(const std::filesystem::path& from, const std::filesystem::path& to);

[[nodiscard]] std::optional<std::string> move_target_refusal(const std::filesystem::path& from,
                                                             const std::filesystem::path& to);

}  // namespace velmora::commands
