#pragma once
// Writing a file at a path the user chose (a version saved elsewhere, the recovery key).
//
// write_user_file takes an absolute path of a file, without "." or ".." among its parts;
// anything else is refused with "Percorso di destinazione non valido." and nothing is written.
// The bytes go to a new temporary file beside the target (".velmora-" and random digits), which
// is flushed to the disk, renamed over the target and its folder flushed, so the target holds
// either its old content or the whole new one. On a failure the temporary file is removed, the
// target stays as it was, and the answer is the system's text of the failure. A link standing
// at the target is replaced, never followed. OwnerOnly files can be read by this user alone.
//
// UserFileWriter is the same write in pieces, for content never held whole: open refuses what
// write_user_file refuses and creates the temporary file, append adds bytes to it, commit
// flushes it and renames it over the target. A writer dropped before its commit succeeded
// removes its temporary file, so the target keeps its old content. The temporary is noted and
// marked as the exports' are (export_leftovers.hpp), so one a crash left goes at the next start.
//
// write_text_file_job runs it on the blocking pool for a text that may be a secret (the
// recovery key): the file is OwnerOnly, and the text is wiped once written.
//
// Blocking; any thread but the shared runtime's.

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <velmora/app/blocking_job.hpp>
#include <velmora/engine/export_leftovers.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

inline constexpr std::string_view kInvalidTargetText = "Percorso di destinazione non valido.";

enum class FileAccess : std::uint8_t {
    Shared,     // as the user's file creation mask allows
    OwnerOnly,  // read and written by this user alone
};

// Whether write_user_file takes the path.
[[nodiscard]] bool is_user_file_target(const std::filesystem::path& target);

class UserFileWriter {
  public:
    [[nodiscard]] static std::expected<UserFileWriter, std::string> open(
        const std::filesystem::path& target, FileAccess access);
    UserFileWriter(UserFileWriter&& other) noexcept;
    UserFileWriter& operator=(UserFileWriter&&) = delete;
    UserFileWriter(const UserFileWriter&) = delete;
    UserFileWriter& operator=(const UserFileWriter&) = delete;
    ~UserFileWriter();

    [[nodiscard]] std::expected<void, std::string> append(std::span<const std::uint8_t> bytes);
    [[nodiscard]] std::expected<void, std::string> commit();

  private:
    UserFileWriter(std::filesystem::path target, std::filesystem::path temporary,
                   engine::NotedTemporaries noted, int fd);
    void discard();

    std::filesystem::path target_;
    std::filesystem::path temporary_;  // empty once renamed or removed
    engine::NotedTemporaries noted_;
    int fd_ = -1;
};

[[nodiscard]] std::expected<void, std::string> write_user_file(const std::filesystem::path& target,
                                                               std::span<const std::uint8_t> bytes,
                                                               FileAccess access);

[[nodiscard]] Task<app::JobResult<void>> write_text_file_job(boost::asio::any_io_executor pool,
                                                             std::filesystem::path target,
                                                             std::string text);

}  // namespace velmora::commands
