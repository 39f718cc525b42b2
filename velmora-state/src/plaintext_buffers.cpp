#include <velmora/state/plaintext_buffers.hpp>
#include <velmora/types/kept_buffers.hpp>

namespace velmora::state {

namespace {

constexpr std::size_t kPlaintextBuffersBudget = std::size_t{32} << 20;

}  // namespace

ByteBuffer PlaintextBuffers::take(std::size_t size) {
    std::lock_guard lock(mutex_);
    const auto fitting = kept_.lower_bound(size);
    if (fitting == kept_.end()) return {};
    ByteBuffer buffer = std::move(fitting->second);
    kept_bytes_ -= fitting->first;
    kept_.erase(fitting);
    buffer.clear();
    return buffer;
}

void PlaintextBuffers::give_back(ByteBuffer buffer) {
    const std::size_t capacity = buffer.capacity();
    if (capacity < kSmallestKeptBuffer || capacity > budget_) return;
    std::lock_guard lock(mutex_);
    keep_within_budget(kept_, kept_bytes_, budget_, capacity, std::move(buffer));
}

void PlaintextBuffers::free_kept() {
    std::multimap<std::size_t, ByteBuffer> freed;  // wiped once the lock is released
    std::lock_guard lock(mutex_);
    freed.swap(kept_);
    kept_bytes_ = 0;
}

std::size_t PlaintextBuffers::kept_bytes() {
    std::lock_guard lock(mutex_);
    return kept_bytes_;
}

PlaintextBuffers& plaintext_buffers() {
    // Never destroyed: plaintexts held by static objects or by loads that outlive their reads
    // may be let go of while the process ends.
    static PlaintextBuffers& buffers = *new PlaintextBuffers(kPlaintextBuffersBudget);
    return buffers;
}

}  // namespace velmora::state
