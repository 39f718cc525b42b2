#pragma once
// QuotaInfo: a back end's space figures in bytes. A field is absent when the back end cannot
// tell; a back end without any quota report leaves all three absent.

#include <cstdint>
#include <optional>

namespace velmora::storage {

struct QuotaInfo {
    std::optional<std::uint64_t> used;   // taken by the back end's objects
    std::optional<std::uint64_t> total;  // capacity
    std::optional<std::uint64_t> free;   // still available

    bool operator==(const QuotaInfo&) const = default;
};

}  // namespace velmora::storage
