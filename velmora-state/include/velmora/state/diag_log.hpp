#pragma once
// DiagLog: the diagnostic log's shared state and its writers. Lines handed to log_line are
// always written, counted and kept in a ring of the last 50 (made one line as the file
// writer makes it, trailing white space removed);
// verbose lines (log_if_enabled, account_line) are written only while debug_log_enabled holds,
// and neither counted nor kept. Callers format their lines, starting with "[", the time text
// and "] ", ending with "\n"; the file is written by diag_file_append.
//
// The verbose switch: once stop_debug_log has run it is off for good; otherwise
// "VELMORA_DBG_LOG" decides ("0", or "off" in any letter case, is off; any other value, the
// empty one included, is on), read afresh on every call; when it is unset or not valid
// UTF-8 the setting flag decides (initially false).
//
// Any thread may call any member. The counter is atomic, the flags are atomic with relaxed
// order, one mutex guards the ring only, and files are written outside it. Nothing is
// reported: a line that cannot be written is lost. The process uses one instance (process(),
// created at first use and never released) through the free functions below; tests make their
// own.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::state {

inline constexpr std::size_t kDiagRingLines = 50;

class DiagLog {
  public:
    [[nodiscard]] static DiagLog& process();

    void log_line(const std::filesystem::path& log, std::string_view line);
    void log_if_enabled(const std::filesystem::path& log, std::string_view line);
    // "[time] account: {event} {detail}\n" to diag_log_path(default_diag_log_path()), or to the
    // standard error stream when no path can be named.
    void account_line(std::string_view event, std::string_view detail);

    [[nodiscard]] bool debug_log_enabled() const;
    // Whether stop_debug_log has run.
    [[nodiscard]] bool debug_log_stopped() const;
    void stop_debug_log();
    void set_debug_log_setting(bool enabled);

    [[nodiscard]] std::uint64_t event_count() const;
    // The kept lines, oldest first.
    [[nodiscard]] std::vector<std::string> tail() const;

  private:
    std::atomic<std::uint64_t> events_{0};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> setting_{false};
    mutable std::mutex ring_mutex_;
    std::deque<std::string> ring_;  // guarded by ring_mutex_
};

// The process instance's members, under the names its callers use.
void diag_log_line(const std::filesystem::path& log, std::string_view line);
void diag_log_if_enabled(const std::filesystem::path& log, std::string_view line);
void account_diag_line(std::string_view event, std::string_view detail);
[[nodiscard]] bool debug_log_enabled();
[[nodiscard]] bool debug_log_stopped();
void stop_debug_log();
void set_debug_log_setting(bool enabled);
[[nodiscard]] std::uint64_t diag_event_count();
[[nodiscard]] std::vector<std::string> diag_log_tail();

}  // namespace velmora::state
