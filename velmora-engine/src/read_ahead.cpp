#include <algorithm>
#include <limits>
#include <velmora/engine/read_ahead.hpp>

namespace velmora::engine {

namespace {

std::uint64_t saturating_sum(std::uint64_t left, std::uint64_t right) {
    return std::min(left, std::numeric_limits<std::uint64_t>::max() - right) + right;
}

}  // namespace

AheadRange ReadAhead::next(std::uint64_t offset, std::uint64_t length) {
    const std::lock_guard lock(mutex_);
    const std::uint64_t end = saturating_sum(offset, length);
    const bool sequential = offset <= saturating_sum(reached_, kSequentialSlack) &&
                            saturating_sum(offset, kSequentialSlack) >= reached_;
    if (!sequential) {
        reached_ = end;
        listed_end_ = 0;
        return {};
    }
    reached_ = std::max(reached_, end);
    return {.begin = std::max(reached_, listed_end_),
            .end = saturating_sum(reached_, kReadAheadBytes)};
}

void ReadAhead::listed(std::uint64_t end) {
    const std::lock_guard lock(mutex_);
    listed_end_ = std::max(listed_end_, end);
}

}  // namespace velmora::engine
