#pragma once
// FullStateDue: whether the next commit stores the whole state, and whether only the journal's
// length asks for it. A disk's other reasons (a seal whose store failed, changes a delta cannot
// carry) need the whole state at the next commit; a long journal only needs it soon, so a save
// a caller waits for may leave it to a background save while the journal has room
// (disk_commit.hpp).
//
// It reads as a bool; setting it to true or false forgets that the length set it.

namespace velmora::state {

class FullStateDue {
  public:
    FullStateDue& operator=(bool due) {
        due_ = due;
        length_only_ = false;
        return *this;
    }
    operator bool() const { return due_; }

    // Due for the journal's length, unless something else already made it due.
    void set_for_journal_length() {
        if (!due_) length_only_ = true;
        due_ = true;
    }

    [[nodiscard]] bool only_for_journal_length() const { return due_ && length_only_; }

  private:
    bool due_ = false;
    bool length_only_ = false;
};

}  // namespace velmora::state
