/*
 * Collects one read's bytes either as chunk parts kept in place or in a buffer, and turns a held
 * read's result into an answer that owns what its parts point to.
 */
#include "drive_read_target.hpp"

#include <cassert>

namespace velmora::mount {

std::span<std::uint8_t> ReadTarget::buffer() {
    if (holding_ && !own_buffer_) {
        own_buffer_ = std::make_shared_for_overwrite<std::uint8_t[]>(length_);
        buffer_ = {own_buffer_.get(), length_};
    }
    return buffer_;
}

std::size_t ReadTarget::keep(engine::HeldPlan plan) {
    assert(holding_);
    std::size_t bytes = 0;
    for (const auto part : plan.parts) bytes += part.size();
    kept_ = std::move(plan);
    return bytes;
}

winfsp::HeldRead ReadTarget::answer(std::size_t got) && {
    assert(holding_);
    if (kept_) {
        auto parts = std::move(kept_->parts);
        // The parts are moved out first, because the next expression moves the whole plan into the
        // shared owner that travels with them.
        return {std::move(parts), std::make_shared<const engine::HeldPlan>(std::move(*kept_))};
    }
    // Only the first `got` bytes are answered: a read of 4096 that got 100 yields one part of 100.
    return {{buffer_.first(got)}, std::move(own_buffer_)};
}

}  // namespace velmora::mount
