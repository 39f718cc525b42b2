#pragma once
// FullStateDue: whether the next commit stores the whole state, and whether only the journal's
// length asks for it. A disk's other reasons (a seal whose store failed, changes a delta cannot
// carry) need the whole state at the next commit; a long journal only needs it soon, so a save
// a caller waits for may leave it to a background save while the journal has room
// (disk_commit.hpp).
//
// It reads as a bool; setting it to true or false forgets that the length set it. Each reason
// given is counted, so that a whole state stored while a later reason came (its store runs
// with the disk's lock released) leaves that reason due.

#include <cstdint>

namespace velmora::state {

class FullStateDue {
  public:
    FullStateDue& operator=(bool due) {
        due_ = due;
        length_only_ = false;
        if (due) ++reasons_given_;
        return *this;
    }
    operator bool() const { return due_; }

    // Due for the journal's length, unless something else already made it due.
    void set_for_journal_length() {
        if (!due_) length_only_ = true;
        due_ = true;
    }

    [[nodiscard]] bool only_for_journal_length() const { return due_ && length_only_; }

    // The count of reasons given so far, taken when a whole state is sealed.
    [[nodiscard]] std::uint64_t reasons_given() const { return reasons_given_; }

    // A whole state sealed when reasons_given() was `sealed_at` is stored: no longer due,
    // unless a reason was given after that seal.
    void whole_state_stored(std::uint64_t sealed_at) {
        if (reasons_given_ == sealed_at) *this = false;
    }

  private:
    bool due_ = false;
    bool length_only_ = false;
    std::uint64_t reasons_given_ = 0;
};

}  // namespace velmora::state
