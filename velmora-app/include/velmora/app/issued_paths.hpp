#pragma once
// IssuedPaths: the paths this run handed to the page, from its file dialogs and from the package
// import request. A command that takes a path from the page ("dest", "file", "path") takes only
// one of these, so a script that finds its way into the page cannot make the program read or
// write wherever it likes. Paths are kept as the exact text handed out; the set lasts for the
// run. Thread-safe: one mutex, taken briefly.

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace velmora::app {

class IssuedPaths {
  public:
    void issue(std::string path);
    [[nodiscard]] bool issued(std::string_view path) const;

  private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> paths_;  // guarded by mutex_
};

}  // namespace velmora::app
