#pragma once
// SizePoint: one point of a disk's stored-size history, oldest first in the disk state.

#include <cstdint>
#include <string>
#include <tuple>

namespace velmora::state {

struct SizePoint {
    std::uint64_t at = 0;     // Unix seconds
    std::uint64_t bytes = 0;  // the disk's stored size at that moment
    std::uint64_t seq = 0;    // the snapshot the point belongs to, 0 for none
    std::string kind;         // what made the point: "manual", "auto", ...
    std::string title;        // the snapshot's label, or empty

    static constexpr auto fields() {
        return std::tuple{&SizePoint::at, &SizePoint::bytes, &SizePoint::seq, &SizePoint::kind,
                          &SizePoint::title};
    }
    bool operator==(const SizePoint&) const = default;
};

}  // namespace velmora::state
