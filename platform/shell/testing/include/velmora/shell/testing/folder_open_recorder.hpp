#pragma once
// A folder opener that starts nothing: it records every folder it is given, in order. The
// openers it hands out share its record and may outlive it.
//
// Threads: the recorder and its openers may be used from any thread.

#include <filesystem>
#include <memory>
#include <vector>
#include <velmora/shell/folder_opener.hpp>

namespace velmora::shell::testing {

class FolderOpenRecorder {
  public:
    FolderOpenRecorder();

    [[nodiscard]] FolderOpener opener() const;
    [[nodiscard]] std::vector<std::filesystem::path> folders() const;

  private:
    struct Record;
    std::shared_ptr<Record> record_;
};

}  // namespace velmora::shell::testing
