#pragma once
// Reed-Solomon fragments of a sealed chunk: `data` data fragments (the ciphertext cut in equal,
// zero-padded parts) and `parity` parity fragments, any `data` of which rebuild the chunk. The
// code is systematic over GF(2^8) (polynomial 0x11D): a Vandermonde matrix times the inverse of
// its top square. Pure computations, callable from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>
#include <velmora/storage/storage_error.hpp>

namespace velmora::storage {

// At most this many fragments in all.
inline constexpr unsigned kMaxFragments = 256;

struct Fragment {
    std::vector<std::uint8_t> bytes;
    std::uint16_t index = 0;  // 0 to data-1 data, then parity

    bool operator==(const Fragment&) const = default;
};

// A fragment's bytes borrowed for a rebuild, so that fragments held elsewhere are not copied.
struct FragmentView {
    std::span<const std::uint8_t> bytes;
    std::uint16_t index = 0;
};

// The data + parity fragments in index order, each ceil(L / data) bytes long (1 for an empty
// ciphertext). InvalidInput when data is 0; ErasureCoding for more than kMaxFragments.
[[nodiscard]] std::expected<std::vector<Fragment>, StorageError> erasure_encode(
    std::span<const std::uint8_t> ciphertext, std::uint8_t data, std::uint8_t parity);

// erasure_encode's fragments, each data fragment that lies whole within the ciphertext borrowed
// from it rather than copied. The others, a short last data fragment zero-padded and the parity,
// are held in `owned`; the views stay valid while the ciphertext and this value live, moved or not.
struct BorrowingFragments {
    std::vector<FragmentView> fragments;  // in index order
    std::vector<std::vector<std::uint8_t>> owned;
};

[[nodiscard]] std::expected<BorrowingFragments, StorageError> erasure_encode_borrowing(
    std::span<const std::uint8_t> ciphertext, std::uint8_t data, std::uint8_t parity);

// The ciphertext rebuilt from any `data` distinct fragments, cut to `ct_len` when longer.
// Repeated indexes and indexes out of range are ignored. The data fragments are copied once,
// into the result, and the missing ones are computed straight into their place in it.
// InvalidInput when data is 0; TooFewFragments below `data` usable fragments; ErasureCoding
// for more than kMaxFragments or fragments of unequal or zero length.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, StorageError> erasure_reconstruct(
    std::span<const FragmentView> received, std::uint8_t data, std::uint8_t parity,
    std::uint64_t ct_len);

// The same from owned fragments; absent entries are ignored.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, StorageError> erasure_reconstruct(
    std::span<const std::optional<Fragment>> received, std::uint8_t data, std::uint8_t parity,
    std::uint64_t ct_len);

}  // namespace velmora::storage
