#pragma once
// FullStateDue: whether the next commit stores the whole state. It reads and is set as a bool;
// each reason given is counted, so that a whole state stored while a later reason came (its
// store runs with the disk's lock released) leaves that reason due.

#include <cstdint>

namespace velmora::state {

class FullStateDue {
  public:
    FullStateDue& operator=(bool due) {
        due_ = due;
        if (due) ++reasons_given_;
        return *this;
    }
    operator bool() const { return due_; }

    // The count of reasons given so far, taken when a whole state is sealed.
    [[nodiscard]] std::uint64_t reasons_given() const { return reasons_given_; }

    // A whole state sealed when reasons_given() was `sealed_at` is stored: no longer due,
    // unless a reason was given after that seal.
    void whole_state_stored(std::uint64_t sealed_at) {
        if (reasons_given_ == sealed_at) *this = false;
    }

  private:
    bool due_ = false;
    std::uint64_t reasons_given_ = 0;
};

}  // namespace velmora::state
