#include "reused_buffers.hpp"

#include <algorithm>
#include <velmora/types/kept_buffers.hpp>

namespace velmora::storage {

namespace {

// New buffers are made a whole number of these long, so that one serves the slightly longer
// requests that follow it as well.
constexpr std::size_t kCapacityStep = std::size_t{64} << 10;

constexpr std::size_t kFragmentReadBudget = std::size_t{32} << 20;

}  // namespace

ReusedBuffers::Lease::~Lease() {
    if (buffer_) pool_->give_back(std::move(buffer_), capacity_);
}

ReusedBuffers::Lease ReusedBuffers::take(std::size_t size) {
    {
        std::lock_guard lock(mutex_);
        if (const auto fitting = kept_.lower_bound(size); fitting != kept_.end()) {
            const std::size_t capacity = fitting->first;
            std::unique_ptr<std::uint8_t[]> buffer = std::move(fitting->second);
            kept_.erase(fitting);
            kept_bytes_ -= capacity;
            return Lease(*this, std::move(buffer), capacity, size);
        }
    }
    const std::size_t capacity =
        std::max<std::size_t>(1, (size + kCapacityStep - 1) / kCapacityStep) * kCapacityStep;
    return Lease(*this, std::make_unique_for_overwrite<std::uint8_t[]>(capacity), capacity, size);
}

std::size_t ReusedBuffers::kept_bytes() {
    std::lock_guard lock(mutex_);
    return kept_bytes_;
}

void ReusedBuffers::give_back(std::unique_ptr<std::uint8_t[]> buffer, std::size_t capacity) {
    std::lock_guard lock(mutex_);
    keep_within_budget(kept_, kept_bytes_, budget_, capacity, std::move(buffer));
}

ReusedBuffers& fragment_read_buffers() {
    // Never destroyed: a download abandoned by its read may still give its buffer back while
    // the process ends.
    static ReusedBuffers& buffers = *new ReusedBuffers(kFragmentReadBudget);
    return buffers;
}

}  // namespace velmora::storage
