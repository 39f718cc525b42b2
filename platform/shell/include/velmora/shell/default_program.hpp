#pragma once
// Opens a file or a web address with the desktop's default program for it, as the shell's
// "open" verb does, and tells whether the program started. What the program then does (a
// browser that shows an error page, a viewer that refuses the file) is not looked at.
//
// On Linux "xdg-open" is started on the target and the child is reaped on a thread of its own.
// The failure is a text: "programma xdg-open non trovato nel PATH" when it is missing, else the
// system's description of why it could not start.
//
// While a DefaultProgramRecorder lives the request goes to the recorders instead and nothing
// is started: each records the target, and the open fails while a recorder still has starts
// to fail (fail_next), else succeeds. This is how tests see what was opened and make a start
// fail.
//
// Threads: open_with_default_program and the recorders may be used from any thread.

#include <cstddef>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

[[nodiscard]] std::expected<void, std::string> open_with_default_program(std::string_view target);

// Receives every target opened while it lives, in order, failed starts included.
class DefaultProgramRecorder {
  public:
    DefaultProgramRecorder();
    ~DefaultProgramRecorder();
    DefaultProgramRecorder(const DefaultProgramRecorder&) = delete;
    DefaultProgramRecorder& operator=(const DefaultProgramRecorder&) = delete;

    [[nodiscard]] std::vector<std::string> targets() const;
    // The next `starts` opens fail with `error`.
    void fail_next(std::size_t starts, std::string error);

  private:
    friend std::expected<void, std::string> open_with_default_program(std::string_view);

    mutable std::mutex mutex_;
    std::vector<std::string> targets_;  // guarded by mutex_
    std::size_t failures_left_ = 0;     // guarded by mutex_
    std::string failure_;               // guarded by mutex_
};

}  // namespace velmora::shell
