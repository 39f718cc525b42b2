#pragma once
// Which open files and waiting contents lie at or below a path of the tree, for the changes of
// the tree that move or remove everything there. A path matches as written, byte for byte, or
// as the file table spells it (the table may match names without regard to case), so that a
// handle opened under another spelling of the same file follows too. Spellings must be taken
// before the table changes. Under the FsState lock.

#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/fs/fs_state.hpp>

namespace velmora::fs {

// A path as written and, when it resolves, as the table spells it.
struct TreePlace {
    std::string written;
    std::optional<std::string> spelled;
};

[[nodiscard]] TreePlace place_of(const FsState& fs, std::string_view path);

// Whether `path` is `base` or lies below it, byte for byte.
[[nodiscard]] bool at_or_below(std::string_view path, std::string_view base);

// The part of a path at or below `base` that follows it ("" for the base itself).
[[nodiscard]] std::string part_after(std::string_view path, std::string_view base);

// The part of `path` below `base` ("" for the base itself) when it lies there.
[[nodiscard]] std::optional<std::string> part_below(const FsState& fs, const TreePlace& base,
                                                    std::string_view path);

// `base` followed by "/" and `part`, or `base` alone for an empty part.
[[nodiscard]] std::string joined_below(std::string_view base, std::string_view part);

// The handles (not on kept versions, not detached) and the waiting contents at or below the
// place, with the part of their path below it.
struct PlaceOccupants {
    std::vector<std::pair<std::uint64_t, std::string>> handles;
    std::vector<std::pair<std::string, std::string>> unstaged;  // key, part below
};

[[nodiscard]] PlaceOccupants occupants_of(const FsState& fs, const TreePlace& place);

// Detaches the contents of the handles and drops the waiting contents: the file is gone, so
// nothing of them may reach the disk again.
void detach_occupants(FsState& fs, const PlaceOccupants& occupants);

}  // namespace velmora::fs
