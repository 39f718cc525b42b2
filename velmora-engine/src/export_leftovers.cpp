/*
 * Keeps a record of the temporary files of running exports, so that a later start can delete what
 * a crash left behind. note_export_temporaries writes the paths to the record file before the
 * export creates them, and the object it returns takes them off again when destroyed. Each
 * temporary also carries an extended attribute, and the cleanup deletes a noted path only if it
 * has that mark. The cleanup must run before the first new note, which rewrites the record with
 * this process's paths alone.
 */
#include <sys/stat.h>
#include <sys/xattr.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <velmora/engine/export_leftovers.hpp>
#include <velmora/storage/file_io.hpp>

namespace velmora::engine {
namespace {

constexpr const char* kMark = "user.velmora.esportazione";
constexpr char kMarkValue = '1';

struct ExportRecord {
    std::mutex lock;
    std::optional<std::filesystem::path> file;  // none: nothing is noted
    std::multiset<std::string> noted;           // one each for exports sharing a temporary
};

// One record for the whole process, made on first use. Its fields are touched only with `lock`
// held.
ExportRecord& export_record() {
    static ExportRecord record;
    return record;
}

// Ends each path with a zero byte, which no path can contain, so spaces and line breaks in names
// survive. The paths /a and /b become six bytes.
std::vector<std::uint8_t> record_bytes(const std::multiset<std::string>& noted) {
    std::vector<std::uint8_t> bytes;
    for (const std::string& path : noted) {
        bytes.insert(bytes.end(), path.begin(), path.end());
        bytes.push_back('\0');
    }
    return bytes;
}

std::vector<std::filesystem::path> noted_paths(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::filesystem::path> paths;
    std::string path;
    for (const std::uint8_t byte : bytes) {
        if (byte != '\0') {
            path.push_back(static_cast<char>(byte));
            continue;
        }
        // A path is taken only at its closing zero byte, so a last one that was cut short is
        // dropped and not mistaken for a shorter path.
        if (!path.empty()) paths.emplace_back(path);
        path.clear();
    }
    return paths;
}

// A forgetting needs no flush: a note a crash brings back names a path nothing marked stands at.
storage::DurableFlushes no_flushes() {
    return {.file = [](int) { return std::error_code{}; },
            .folder = [](int) { return std::error_code{}; }};
}

void forget(const std::vector<std::filesystem::path>& temporaries) {
    ExportRecord& record = export_record();
    const std::lock_guard guard(record.lock);
    for (const std::filesystem::path& temporary : temporaries) {
        // Erasing through an iterator takes away one copy. Erasing by value would drop all equal
        // ones, including the note of another export that still uses the same temporary.
        const auto found = record.noted.find(temporary.string());
        if (found != record.noted.end()) record.noted.erase(found);
    }
    if (record.file)
        (void)storage::write_file_durably(*record.file, record_bytes(record.noted), no_flushes());
}

bool is_plain_file(const std::filesystem::path& path) {
    struct stat info {};
    // lstat does not follow links, so a link standing at a noted path is no plain file and stays.
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void remove_export_leftovers(const std::filesystem::path& record) {
    const auto bytes = storage::read_file(record);
    if (!bytes) return;
    for (const std::filesystem::path& temporary : noted_paths(*bytes)) {
        if (is_plain_file(temporary) && carries_export_mark(temporary))
            (void)storage::unlink_file(temporary);
    }
    (void)storage::unlink_file(record);
}

void keep_export_record(const std::filesystem::path& record) {
    ExportRecord& state = export_record();
    const std::lock_guard guard(state.lock);
    state.file = record;
}

NotedTemporaries::NotedTemporaries(std::vector<std::filesystem::path> temporaries)
    : temporaries_(std::move(temporaries)) {}

NotedTemporaries::~NotedTemporaries() {
    if (!temporaries_.empty()) forget(temporaries_);
}

// Leaves the source with an empty list, so its destructor forgets nothing and each note is taken
// off once.
NotedTemporaries::NotedTemporaries(NotedTemporaries&& other) noexcept
    : temporaries_(std::exchange(other.temporaries_, {})) {}

std::expected<NotedTemporaries, std::error_code> note_export_temporaries(
    std::vector<std::filesystem::path> temporaries) {
    ExportRecord& record = export_record();
    const std::lock_guard guard(record.lock);
    // Without a record file exports still work; they get an empty holder and nothing is noted.
    if (!record.file || temporaries.empty())
        return NotedTemporaries(std::vector<std::filesystem::path>{});
    // Iterators of a multiset stay valid while others are inserted, so a failed write can take
    // back precisely the notes added here.
    std::vector<std::multiset<std::string>::iterator> added;
    added.reserve(temporaries.size());
    for (const std::filesystem::path& temporary : temporaries)
        added.push_back(record.noted.insert(temporary.string()));
    if (const std::error_code failure =
            storage::write_file_durably(*record.file, record_bytes(record.noted))) {
        for (const auto& at : added) record.noted.erase(at);
        return std::unexpected(failure);
    }
    return NotedTemporaries(std::move(temporaries));
}

// A failure is ignored: the export goes on, but the cleanup would then leave this temporary where
// it is.
void mark_export_temporary(const std::filesystem::path& temporary) {
    (void)::lsetxattr(temporary.c_str(), kMark, &kMarkValue, 1, 0);
}

void unmark_exported_file(const std::filesystem::path& placed) {
    (void)::lremovexattr(placed.c_str(), kMark);
}

bool carries_export_mark(const std::filesystem::path& path) {
    char value = 0;
    // The buffer holds one byte, so a longer value makes the call fail and an empty one returns 0;
    // only the exact one-byte value counts as the mark.
    return ::lgetxattr(path.c_str(), kMark, &value, 1) == 1 && value == kMarkValue;
}

}  // namespace velmora::engine
