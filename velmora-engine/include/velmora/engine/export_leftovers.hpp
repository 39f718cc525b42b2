#pragma once
// The temporary files of the exports under way (a package's or an archive's beside its
// destination, each file's of a folder export beside it), noted in a small record in the data
// folder so that the ones a killed run left behind go at the next start.
//
// An export notes its temporaries before it creates the first of them (a folder export all of
// its files' at once, so that many small files cost one note), and the note is on the disk
// once note_export_temporaries answers (storage::write_file_durably); the note goes when the
// NotedTemporaries is destroyed, as the export ends with its temporaries renamed into place or
// removed. That forgetting is written without a flush: a crash that loses it leaves notes of
// names nothing stands at, which the start passes over. Each temporary carries the extended
// attribute "user.velmora.esportazione" from its creation until it is in place (a file system
// without extended attributes keeps none), and the start removes a noted path only while a
// plain file carrying it stands there: a file the user has since put at that name stays, and
// so does a link, which is never followed.
//
// The record holds the noted paths, each ended by a NUL byte. Until keep_export_record names
// it, nothing is noted (the tests of the exports themselves, the benchmarks). Every call may
// come from any thread; the notes of concurrent exports are written one after the other.

#include <expected>
#include <filesystem>
#include <system_error>
#include <vector>

namespace velmora::engine {

// The start's step, before any export of this run: each temporary the record at `record`
// notes is removed when it still stands as a plain file carrying the export's mark, then the
// record is cleared. A record that is missing or cannot be read removes nothing.
void remove_export_leftovers(const std::filesystem::path& record);

// From now on this run's temporaries are noted in the record at `record`, whose folder must
// exist by the time an export notes one.
void keep_export_record(const std::filesystem::path& record);

// Temporaries noted in the record for as long as the object lives.
class NotedTemporaries {
  public:
    ~NotedTemporaries();
    NotedTemporaries(NotedTemporaries&& other) noexcept;
    NotedTemporaries& operator=(NotedTemporaries&&) = delete;
    NotedTemporaries(const NotedTemporaries&) = delete;
    NotedTemporaries& operator=(const NotedTemporaries&) = delete;

  private:
    friend std::expected<NotedTemporaries, std::error_code> note_export_temporaries(
        std::vector<std::filesystem::path> temporaries);
    explicit NotedTemporaries(std::vector<std::filesystem::path> temporaries);

    std::vector<std::filesystem::path> temporaries_;  // none when no record is kept
};

// The temporaries noted before the first is created; the system's error when the record
// cannot be written, and then nothing may be written at their paths.
[[nodiscard]] std::expected<NotedTemporaries, std::error_code> note_export_temporaries(
    std::vector<std::filesystem::path> temporaries);

// Marks the temporary just created as an export's (a link there is never followed); a file
// system without extended attributes leaves it unmarked.
void mark_export_temporary(const std::filesystem::path& temporary);

// Takes the mark off the export's file once renamed into place (a link is not followed), so
// that a destination is never taken for a leftover temporary.
void unmark_exported_file(const std::filesystem::path& placed);

// Whether the file at `path` (a link is not followed) carries the export's mark.
[[nodiscard]] bool carries_export_mark(const std::filesystem::path& path);

}  // namespace velmora::engine
