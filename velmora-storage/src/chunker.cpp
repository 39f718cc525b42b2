#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <utility>
#include <velmora/storage/chunker.hpp>

#include "cut_search.hpp"
#include "gear_table.hpp"

namespace velmora::storage {

namespace {

// The published masks, by number of bits.
constexpr std::array<std::pair<int, std::uint64_t>, 11> kMasks{{
    {7, 0x0000000018035100},
    {9, 0x0000019000353000},
    {13, 0x0000d90303530000},
    {14, 0x0000d90313530000},
    {15, 0x0000d90f03530000},
    {16, 0x0000d90303537000},
    {17, 0x0000d90703537000},
    {19, 0x0000d91707537000},
    {20, 0x0000d91747537000},
    {21, 0x0000d91767537000},
    {23, 0x0000d93767537000},
}};

std::uint64_t mask_of_bits(int bits) {
    const auto* found = std::ranges::find(kMasks, bits, &std::pair<int, std::uint64_t>::first);
    assert(found != kMasks.end() && "chunker average without a published mask");
    return found->second;
}

// round(log2(value)) for value >= 1, without floating point.
int rounded_log2(std::uint64_t value) {
    const int floor_bits = std::bit_width(value) - 1;
    const bool rounds_up = value * value >= std::uint64_t{1} << (2 * floor_bits + 1);
    return floor_bits + (rounds_up ? 1 : 0);
}

struct Masks {
    std::uint64_t small;  // below the average: harder to match
    std::uint64_t large;  // from the average on: easier to match
};

Masks masks_for(std::uint32_t avg_size) {
    const int bits = rounded_log2(avg_size);
    return {mask_of_bits(bits + 1), mask_of_bits(bits - 1)};
}

// Rolls two bytes per step from pair `begin` up to pair `end`; a cut is the length at which the
// hash first has none of the mask's bits. Returns false when the range holds no cut.
template <class ByteAt>
inline bool roll(ByteAt byte_at, std::uint64_t begin, std::uint64_t end, std::uint64_t mask,
                 std::uint64_t& hash, std::uint64_t& cut) {
    const std::uint64_t mask_shifted = mask << 1;
    // Rolled in a local: the bytes read could alias `hash`, which would be stored at each step.
    std::uint64_t rolled = hash;
    for (std::uint64_t i = begin; i < end; ++i) {
        const std::uint64_t a = 2 * i;
        rolled = (rolled << 2) + kGearLs[byte_at(a)];
        if ((rolled & mask_shifted) == 0) {
            hash = rolled;
            cut = a;
            return true;
        }
        rolled += kGear[byte_at(a + 1)];
        if ((rolled & mask) == 0) {
            hash = rolled;
            cut = a + 1;
            return true;
        }
    }
    hash = rolled;
    return false;
}

// Each step shifts the hash two bits up, so within 32 steps it forgets where it started.
constexpr std::uint64_t kStepsToForget = 32;

// roll over zero bytes: from kStepsToForget steps on the hash stays at one value, so the steps
// after the first kStepsToForget + 1 repeat the checks of the last of them.
inline bool roll_zeros(std::uint64_t begin, std::uint64_t end, std::uint64_t mask,
                       std::uint64_t& hash, std::uint64_t& cut) {
    const std::uint64_t steps = end > begin ? std::min(end - begin, kStepsToForget + 1) : 0;
    return roll([](std::uint64_t) { return std::uint8_t{0}; }, begin, begin + steps, mask, hash,
                cut);
}

// The pairs a search rolls over to cut `limit` bytes from a cut on, and the mask of each phase.
struct Phases {
    std::uint64_t first;   // the pair at min_size
    std::uint64_t middle;  // where the easier mask takes over
    std::uint64_t end;     // the pair at limit
    Masks masks;
};

Phases phases_of(std::uint64_t limit, const ChunkerParams& params) {
    const std::uint64_t center = limit < params.avg_size ? limit : params.avg_size;
    const std::uint64_t first = params.min_size / 2;
    return {first, std::max(first, center / 2), limit / 2, masks_for(params.avg_size)};
}

// Rolls the phases from pair `begin` on, with the hash the pairs before it left.
template <class RollPhase>
bool roll_phases(const Phases& phases, std::uint64_t begin, RollPhase roll_phase,
                 std::uint64_t& hash, std::uint64_t& cut) {
    return roll_phase(begin, phases.middle, phases.masks.small, hash, cut) ||
           roll_phase(std::max(begin, phases.middle), phases.end, phases.masks.large, hash, cut);
}

// The next cut of `size` bytes from a cut on, `roll_phase` rolling over them.
template <class RollPhase>
CutSearch search_cut(std::uint64_t size, const ChunkerParams& params, RollPhase roll_phase) {
    if (size <= params.min_size) {
        return {size, 0};
    }
    const std::uint64_t limit = std::min<std::uint64_t>(size, params.max_size);
    const Phases phases = phases_of(limit, params);
    std::uint64_t hash = 0;
    std::uint64_t cut = 0;
    if (roll_phases(phases, phases.first, roll_phase, hash, cut)) {
        return {cut, hash};
    }
    return {limit, hash};
}

auto roll_bytes(const std::uint8_t* bytes) {
    return [bytes](std::uint64_t begin, std::uint64_t end, std::uint64_t mask, std::uint64_t& hash,
                   std::uint64_t& cut) {
        return roll([bytes](std::uint64_t at) { return bytes[at]; }, begin, end, mask, hash, cut);
    };
}

}  // namespace

CutSearch find_cut(std::span<const std::uint8_t> remaining, const ChunkerParams& params) {
    return search_cut(remaining.size(), params, roll_bytes(remaining.data()));
}

CutSearch find_zero_run_cut(std::uint64_t length, const ChunkerParams& params) {
    return search_cut(length, params, roll_zeros);
}

std::vector<CutPoint> chunk_cut_points(std::span<const std::uint8_t> content,
                                       const ChunkerParams& params) {
    assert(params.min_size >= 2 && params.min_size % 2 == 0);
    assert(params.min_size <= params.avg_size && params.avg_size <= params.max_size);
    std::vector<CutPoint> cuts;
    cuts.reserve(content.size() / params.avg_size + 1);
    std::uint64_t offset = 0;
    while (offset < content.size()) {
        const std::uint64_t length = find_cut(content.subspan(offset), params).length;
        cuts.push_back({offset, length});
        offset += length;
    }
    return cuts;
}

// From avg_size bytes on the search reads only bytes before the cut it finds, under the same
// masks whatever follows; from max_size on it reads no further at all. From avg_size bytes on
// the phases also fall at the same pairs whatever the length, so a search that found no cut
// goes on where it stopped once more bytes come.
std::optional<std::uint64_t> settled_cut(std::span<const std::uint8_t> pending,
                                         const ChunkerParams& params, CutScan& scan) {
    if (pending.size() < params.avg_size) return std::nullopt;
    const std::uint64_t limit = std::min<std::uint64_t>(pending.size(), params.max_size);
    const Phases phases = phases_of(limit, params);
    std::uint64_t hash = scan.hash;
    std::uint64_t cut = 0;
    const bool found = roll_phases(phases, std::max(phases.first, scan.pairs),
                                   roll_bytes(pending.data()), hash, cut);
    if (found || limit == params.max_size) {
        scan = {};
        return found ? cut : limit;
    }
    scan = {.pairs = phases.end, .hash = hash};
    return std::nullopt;
}

// A piece from max_size zeros on reads only those, so every one of them is cut alike.
ZeroRunPieces settled_zero_pieces(std::uint64_t zeros, const ChunkerParams& params) {
    if (zeros < params.max_size) return {};
    const std::uint64_t length = find_zero_run_cut(params.max_size, params).length;
    return {.length = length, .count = (zeros - params.max_size) / length + 1};
}

}  // namespace velmora::storage
