/*
 * Writes the mount's diagnostic lines and makes the values that go into them. The three trace
 * functions share one path: find the log file, stamp the line with UTC time, append it. They
 * differ in what may stop a line: the debug switch, nothing, or a recent repeat. Without a log
 * path the line is dropped silently, so callers need not handle a failure.
 */
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <velmora/crypto/random.hpp>
#include <velmora/crypto/siphash.hpp>
#include <velmora/mount/mount_trace.hpp>
#include <velmora/state/diag_log_path.hpp>
#include <velmora/state/utc_time.hpp>

namespace velmora::mount {
namespace {

constexpr auto kRepeatWindow = std::chrono::seconds(60);

// The log file, its folder made; absent when no local application data folder exists.
std::optional<std::filesystem::path> mount_log() {
    auto log = state::default_diag_log_path();
    if (!log) return std::nullopt;
    // A folder that cannot be made is not reported here; the path is returned all the same.
    std::error_code ignored;
    std::filesystem::create_directories(log->parent_path(), ignored);
    return log;
}

std::string line_of(std::string_view event, std::string_view text) {
    return fmt::format("[{}] {}: {}\n", state::format_utc_time(state::unix_seconds_now()), event,
                       text);
}

struct RepeatSuppressor {
    std::mutex mutex;
    std::optional<std::string> last_text;  // guarded by mutex
    std::chrono::steady_clock::time_point written_at;
};

RepeatSuppressor& suppressor() {
    static RepeatSuppressor instance;
    return instance;
}

// Drawn once per process, so a path keeps its tag for the whole run and gets another in the next.
crypto::SipKey tag_key() {
    static const crypto::SipKey key = [] {
        std::uint8_t bytes[16];
        crypto::random_bytes(bytes);
        crypto::SipKey drawn;
        for (int i = 0; i < 8; ++i) {
            drawn.k0 |= std::uint64_t{bytes[i]} << (8 * i);
            drawn.k1 |= std::uint64_t{bytes[8 + i]} << (8 * i);
        }
        return drawn;
    }();
    return key;
}

}  // namespace

void trace_line(std::string_view event, std::string_view text) {
    // Checked first, so that with logging off no folder is made and no text formatted.
    if (!state::debug_log_enabled()) return;
    if (const auto log = mount_log()) state::diag_log_if_enabled(*log, line_of(event, text));
}

void trace_line_always(std::string_view event, std::string_view text) {
    if (const auto log = mount_log()) state::diag_log_line(*log, line_of(event, text));
}

void trace_line_dedup(std::string_view event, std::string_view text) {
    RepeatSuppressor& repeats = suppressor();
    // Held across the write too, or two threads with the same text could both find it new.
    std::lock_guard lock(repeats.mutex);
    const auto now = std::chrono::steady_clock::now();
    // A dropped repeat leaves written_at alone: written at 0 s, a text is dropped at 30 s and 59 s
    // and written again at 60 s. Only the last text is kept, so A, B, A writes three lines.
    if (repeats.last_text == text && now - repeats.written_at < kRepeatWindow) {
        return;
    }
    trace_line_always(event, text);
    repeats.last_text = std::string(text);
    repeats.written_at = now;
}

std::string file_tag(std::string_view path) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(path.data()), path.size());
    return fmt::format("file#{:08x}",
                       static_cast<std::uint32_t>(crypto::siphash13(tag_key(), bytes)));
}

std::uint64_t trace_millis(std::chrono::steady_clock::duration elapsed) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // A negative count would turn into a huge unsigned number.
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

}  // namespace velmora::mount
