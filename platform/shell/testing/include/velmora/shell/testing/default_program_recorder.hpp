#pragma once
// A default-program opener that starts nothing: it records every target it is given, in order,
// failed starts included, and fails while it still has starts to fail (fail_next), else
// succeeds. The openers it hands out share its record and may outlive it.
//
// Threads: the recorder and its openers may be used from any thread.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>
#include <velmora/shell/default_program.hpp>

namespace velmora::shell::testing {

class DefaultProgramRecorder {
  public:
    DefaultProgramRecorder();

    [[nodiscard]] DefaultProgramOpener opener() const;
    [[nodiscard]] std::vector<std::string> targets() const;
    // The next `starts` opens fail with `error`.
    void fail_next(std::size_t starts, std::string error);

  private:
    struct Record;
    std::shared_ptr<Record> record_;
};

}  // namespace velmora::shell::testing
