#pragma once
// A change-notice sink that tells no shell: it records every notice it is given, in order. The
// sinks it hands out share its record and may outlive it.
//
// Threads: the recorder and its sinks may be used from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <velmora/shell/change_notice.hpp>

namespace velmora::shell::testing {

struct ChangeNotice {
    ChangeEvent event = ChangeEvent::UpdateItem;
    std::uint32_t flags = 0;
    std::u16string path;

    bool operator==(const ChangeNotice&) const = default;
};

class ChangeNoticeRecorder {
  public:
    ChangeNoticeRecorder();

    [[nodiscard]] ChangeNoticeSink sink() const;
    [[nodiscard]] std::vector<ChangeNotice> notices() const;

  private:
    struct Record;
    std::shared_ptr<Record> record_;
};

}  // namespace velmora::shell::testing
