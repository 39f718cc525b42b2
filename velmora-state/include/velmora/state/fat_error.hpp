#pragma once
// FatError: why an operation on a disk's file table failed, with its Italian display text.
// "Not found" (the name is not there) and "corrupt structure" (a folder lists something the
// table cannot find) are distinct kinds: the second means damaged state, not a user mistake.

#include <cstdint>
#include <string_view>

namespace velmora::state {

enum class FatError : std::uint8_t {
    NotFound = 0,
    NotAFolder = 1,
    NotAFile = 2,
    AlreadyExists = 3,
    InvalidPath = 4,
    CorruptStructure = 5,
};

// The Italian text shown for the error, e.g. "non trovato".
[[nodiscard]] std::string_view error_text(FatError error);

}  // namespace velmora::state
