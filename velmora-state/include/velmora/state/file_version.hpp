#pragma once
// FileVersion: one kept earlier version of a file, naming its node in the file table.

#include <cstdint>
#include <tuple>
#include <unordered_map>
#include <vector>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

struct FileVersion {
    Hash node;
    std::uint64_t at = 0;  // Unix seconds

    static constexpr auto fields() { return std::tuple{&FileVersion::node, &FileVersion::at}; }
    bool operator==(const FileVersion&) const = default;
};

// Each file's kept versions, oldest first: the disk state's `inode_versions`.
using InodeVersions = std::unordered_map<InodeId, std::vector<FileVersion>>;

}  // namespace velmora::state
