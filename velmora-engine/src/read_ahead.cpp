/*
 * Works out which bytes past a read are worth loading early, judging by whether successive reads
 * follow one another. Each read moves the reached position under the mutex, and a jump clears the
 * listed end so that listing starts afresh.
 */
#include <algorithm>
#include <atomic>
#include <limits>
#include <velmora/engine/read_ahead.hpp>

#include "saturating_sum.hpp"

namespace velmora::engine {

ReadAhead::ReadAhead()
    : reader_([] {
          static std::atomic<state::SequentialReader> last{state::kNoSequentialReader};
          return ++last;
      }()) {}

AheadRange ReadAhead::next(std::uint64_t offset, std::uint64_t length) {
    const std::lock_guard lock(mutex_);
    const std::uint64_t end = saturating_sum(offset, length);
    // Slack applies in both directions, so reads that arrive slightly out of order still count as
    // sequential.
    const bool sequential = offset <= saturating_sum(reached_, kSequentialSlack) &&
                            saturating_sum(offset, kSequentialSlack) >= reached_;
    if (!sequential) {
        reached_ = end;
        listed_end_ = 0;
        return {};
    }
    reached_ = std::max(reached_, end);
    // Starting past what was already listed keeps the same chunks from being listed twice.
    return {.begin = std::max(reached_, listed_end_),
            .end = saturating_sum(reached_, kReadAheadBytes)};
}

void ReadAhead::listed(std::uint64_t end) {
    const std::lock_guard lock(mutex_);
    listed_end_ = std::max(listed_end_, end);
}

}  // namespace velmora::engine
