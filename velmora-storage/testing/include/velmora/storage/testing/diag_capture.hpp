#pragma once
// The storage diagnostic lines seen by a test binary. The sink can be set only once per
// process, so the first use installs one capturing sink for every test; a test that checks
// lines clears them when it starts.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/storage/storage_diag_sink.hpp>

namespace velmora::storage::testing {

class DiagCapture {
  public:
    static DiagCapture& installed() {
        static DiagCapture capture;
        static const bool once = [] {
            set_storage_diag_sink([](std::string_view line) { capture.add(line); });
            return true;
        }();
        static_cast<void>(once);
        return capture;
    }

    void clear() {
        const std::scoped_lock lock(mutex_);
        lines_.clear();
    }

    std::vector<std::string> lines() const {
        const std::scoped_lock lock(mutex_);
        return lines_;
    }

  private:
    void add(std::string_view line) {
        const std::scoped_lock lock(mutex_);
        lines_.emplace_back(line);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace velmora::storage::testing
