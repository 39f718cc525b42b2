#pragma once
// ReadTarget: where the bytes of one drive read go. Copied into the caller's buffer; or, for a
// read the host sends on as it finds it (read_held), the chunks of a read plan held where they
// lie, and bytes from anywhere else copied into a buffer of the answer's own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <velmora/engine/read_plan_execution.hpp>
#include <velmora/winfsp/held_read.hpp>

namespace velmora::mount {

class ReadTarget {
  public:
    // Into the caller's buffer, as many bytes as it holds.
    explicit ReadTarget(std::span<std::uint8_t> buffer) : length_(buffer.size()), buffer_(buffer) {}
    // Up to `length` bytes, held where they can be.
    [[nodiscard]] static ReadTarget held(std::size_t length) { return ReadTarget(length); }

    [[nodiscard]] std::size_t length() const { return length_; }
    [[nodiscard]] bool holds() const { return holding_; }

    // The buffer the bytes are copied into; a held read's is made at the first call.
    [[nodiscard]] std::span<std::uint8_t> buffer();

    // A held read takes the plan's chunk parts as they are; answers their bytes.
    std::size_t keep(engine::HeldPlan plan);

    // A held read's answer once `got` bytes are read: the parts kept, or the start of the
    // buffer they were copied into.
    [[nodiscard]] winfsp::HeldRead answer(std::size_t got) &&;

  private:
    explicit ReadTarget(std::size_t length) : length_(length), holding_(true) {}

    std::size_t length_;
    bool holding_ = false;
    std::span<std::uint8_t> buffer_;
    std::shared_ptr<std::uint8_t[]> own_buffer_;
    std::optional<engine::HeldPlan> kept_;
};

}  // namespace velmora::mount
