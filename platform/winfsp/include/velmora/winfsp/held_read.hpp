#pragma once
// HeldRead: the bytes of one read where they already lie, so that a host sends them without
// copying them: pieces in file order, valid while the keeper lives.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace velmora::winfsp {

struct HeldRead {
    std::vector<std::span<const std::uint8_t>> pieces;
    std::shared_ptr<const void> keeper;  // holds the memory of the pieces

    [[nodiscard]] std::size_t size() const {
        std::size_t total = 0;
        for (const auto piece : pieces) total += piece.size();
        return total;
    }
};

}  // namespace velmora::winfsp
