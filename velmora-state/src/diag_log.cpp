/*
 * Writes diagnostic lines for the whole process through one DiagLog, to which the free functions
 * forward. log_line counts the line, keeps it in a bounded in-memory ring and appends it to the
 * file whatever the debug switch says, while log_if_enabled and account_line write only when debug
 * logging is on. The flags and the counter are atomic and a mutex guards the ring, so threads can
 * share the object.
 */
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <velmora/state/diag_file.hpp>
#include <velmora/state/diag_log.hpp>
#include <velmora/state/diag_log_path.hpp>
#include <velmora/state/utc_time.hpp>
#include <velmora/state/utf8_text.hpp>

namespace velmora::state {

namespace {

// Accepts 0 and any casing of off, such as OFF; values such as no or false leave logging on.
bool means_off(std::string_view value) {
    if (value == "0") return true;
    if (value.size() != 3) return false;
    std::string lowered(value);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered == "off";
}

}  // namespace

DiagLog& DiagLog::process() {
    // Never destroyed: lines may still be written while other static objects go away.
    static DiagLog* const instance = new DiagLog;
    return *instance;
}

void DiagLog::log_line(const std::filesystem::path& log, std::string_view line) {
    events_.fetch_add(1);
    {
        // The ring keeps repaired UTF-8 without trailing white space; the file below gets the line
        // without that repair.
        const std::string repaired = replace_invalid_utf8(one_log_line(line));
        std::string kept(trim_trailing_white_space(repaired));
        const std::lock_guard lock(ring_mutex_);
        // Dropping the oldest line first keeps the ring at kDiagRingLines or fewer.
        if (ring_.size() == kDiagRingLines) ring_.pop_front();
        ring_.push_back(std::move(kept));
    }
    diag_file_append(log, line);
}

void DiagLog::log_if_enabled(const std::filesystem::path& log, std::string_view line) {
    if (debug_log_enabled()) diag_file_append(log, line);
}

void DiagLog::account_line(std::string_view event, std::string_view detail) {
    if (!debug_log_enabled()) return;
    const std::string line =
        fmt::format("[{}] account: {} {}\n", format_utc_time(unix_seconds_now()), event, detail);
    const auto log = diag_log_path(default_diag_log_path());
    // Without a path from the variable or the default, the line goes to stderr.
    if (!log) {
        std::fputs(line.c_str(), stderr);
        return;
    }
    // Checked again because logging may have been stopped while the line was built.
    if (debug_log_enabled()) diag_file_append(*log, line);
}

// A stop wins over everything, then a valid UTF-8 VELMORA_DBG_LOG, then the stored setting.
bool DiagLog::debug_log_enabled() const {
    if (stopped_.load(std::memory_order_relaxed)) return false;
    const char* value = std::getenv("VELMORA_DBG_LOG");
    if (value == nullptr || !is_valid_utf8(value)) return setting_.load(std::memory_order_relaxed);
    return !means_off(value);
}

bool DiagLog::debug_log_stopped() const {
    return stopped_.load(std::memory_order_relaxed);
}

void DiagLog::stop_debug_log() {
    stopped_.store(true, std::memory_order_relaxed);
}

void DiagLog::set_debug_log_setting(bool enabled) {
    setting_.store(enabled, std::memory_order_relaxed);
}

// Counts log_line calls only; the debug-only lines are not included.
std::uint64_t DiagLog::event_count() const {
    return events_.load();
}

// Returns a copy, oldest line first, taken under the lock.
std::vector<std::string> DiagLog::tail() const {
    const std::lock_guard lock(ring_mutex_);
    return {ring_.begin(), ring_.end()};
}

void diag_log_line(const std::filesystem::path& log, std::string_view line) {
    DiagLog::process().log_line(log, line);
}

void diag_log_if_enabled(const std::filesystem::path& log, std::string_view line) {
    DiagLog::process().log_if_enabled(log, line);
}

void account_diag_line(std::string_view event, std::string_view detail) {
    DiagLog::process().account_line(event, detail);
}

bool debug_log_enabled() {
    return DiagLog::process().debug_log_enabled();
}

bool debug_log_stopped() {
    return DiagLog::process().debug_log_stopped();
}

void stop_debug_log() {
    DiagLog::process().stop_debug_log();
}

void set_debug_log_setting(bool enabled) {
    DiagLog::process().set_debug_log_setting(enabled);
}

std::uint64_t diag_event_count() {
    return DiagLog::process().event_count();
}

std::vector<std::string> diag_log_tail() {
    return DiagLog::process().tail();
}

}  // namespace velmora::state
