#pragma once
// Where a sealed chunk's fragments lie. The disk state's placement map holds one
// PlacementEntry per chunk id; the fields below are the stored form in this order (compact
// record encoding), so they must not be reordered.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>
#include <velmora/types/identifiers.hpp>

namespace velmora::storage {

// One stored fragment of a chunk.
struct FragmentLoc {
    std::uint16_t index = 0;  // 0 to data + parity - 1
    // Id of the back end that holds it, as that back end reports it ("gdrive:byo").
    std::string backend;
    std::string object_key;  // "disks/{disk id}/obj/{random name}"
    Hash frag_hash;          // content hash of the fragment's bytes
    // The provider's own id for the object, given back as a hint when it is read.
    std::optional<std::string> locator;

    static constexpr auto fields() {
        return std::tuple{&FragmentLoc::index, &FragmentLoc::backend, &FragmentLoc::object_key,
                          &FragmentLoc::frag_hash, &FragmentLoc::locator};
    }
    bool operator==(const FragmentLoc&) const = default;
};

struct PlacementEntry {
    std::pair<std::uint8_t, std::uint8_t> ec{};  // data, parity
    std::uint64_t ct_len = 0;                    // ciphertext length before the split
    std::vector<FragmentLoc> fragments;          // as written: by index, one per fragment

    static constexpr auto fields() {
        return std::tuple{&PlacementEntry::ec, &PlacementEntry::ct_len, &PlacementEntry::fragments};
    }
    bool operator==(const PlacementEntry&) const = default;
};

}  // namespace velmora::storage
