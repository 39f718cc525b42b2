#pragma once
// Content-defined chunking: cuts a file's content where its bytes say so, so an edit moves
// only the cuts near it and the untouched chunks keep their ids. Returns offsets and lengths
// only; nothing is copied. Pure functions, callable from any thread.
//
// Content that arrives a piece at a time is cut with settled_cut: a cut it gives never moves
// whatever follows, so cutting as the bytes come gives exactly the cuts of the whole content.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::storage {

// The three sizes every disk cuts with. The cut requires an even min_size of at least 2,
// min_size <= avg_size <= max_size, and an average that rounds to 2^8, 2^14, 2^15, 2^16, 2^18,
// 2^20 or 2^22 bytes: the averages whose masks are published.
struct ChunkerParams {
    std::uint32_t min_size = 262144;
    std::uint32_t avg_size = 1048576;
    std::uint32_t max_size = 4194304;
};

struct CutPoint {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    bool operator==(const CutPoint&) const = default;
};

// The pieces of `content` in order: contiguous, non-empty, covering it exactly; every piece
// but the last is at least min_size long (unless the whole content is shorter) and none is
// longer than max_size. Empty content gives no pieces.
[[nodiscard]] std::vector<CutPoint> chunk_cut_points(std::span<const std::uint8_t> content,
                                                     const ChunkerParams& params);

// The length of the first piece of `pending` (the bytes from a cut on, of content that may go
// on past them) once no byte that may follow can move it; none while one still could. It
// settles with max_size bytes pending, or with avg_size bytes and a cut inside them. The cut
// depends on the bytes up to it, one more, and the content holding at least avg_size bytes
// from the piece's start: a change or a truncation within that reach moves it.
//
// `scan` keeps how far the search got over `pending` without finding a cut, so that the next
// call, with the same bytes and more after them, reads only the new ones: a CutScan{} for bytes
// not searched yet, reset whenever a byte already searched changes or the pending bytes start
// elsewhere. It comes back as CutScan{} with every cut, ready for the bytes after it.
struct CutScan {
    std::uint64_t pairs = 0;  // byte pairs rolled from the start of the pending bytes
    std::uint64_t hash = 0;   // the rolling hash after them

    bool operator==(const CutScan&) const = default;
};

[[nodiscard]] std::optional<std::uint64_t> settled_cut(std::span<const std::uint8_t> pending,
                                                       const ChunkerParams& params, CutScan& scan);

// The first pieces of a run of `zeros` zero bytes from a cut on, worked out without reading a
// byte: `count` pieces of `length` bytes each, every one settled whatever follows the run, as
// settled_cut would give them one by one. Less than max_size bytes of the run are left after
// them; a run shorter than max_size gives none.
struct ZeroRunPieces {
    std::uint64_t length = 0;
    std::uint64_t count = 0;
};

[[nodiscard]] ZeroRunPieces settled_zero_pieces(std::uint64_t zeros, const ChunkerParams& params);

}  // namespace velmora::storage
