#pragma once
// VersionSummary: what changed between two trees, as a snapshot or a publication shows it:
// at most three paths per group, and how many more there were.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace velmora::state {

struct ChangeGroup {
    std::vector<std::string> names;
    std::uint32_t more = 0;  // further paths not listed

    static constexpr auto fields() { return std::tuple{&ChangeGroup::names, &ChangeGroup::more}; }
    bool operator==(const ChangeGroup&) const = default;
};

// Old path, new path, and whether the content changed as well.
using RenamePair = std::tuple<std::string, std::string, bool>;

struct RenameGroup {
    std::vector<RenamePair> pairs;
    std::uint32_t more = 0;

    static constexpr auto fields() { return std::tuple{&RenameGroup::pairs, &RenameGroup::more}; }
    bool operator==(const RenameGroup&) const = default;
};

struct VersionSummary {
    ChangeGroup added;
    ChangeGroup modified;
    ChangeGroup deleted;
    RenameGroup renamed;

    static constexpr auto fields() {
        return std::tuple{&VersionSummary::added, &VersionSummary::modified,
                          &VersionSummary::deleted, &VersionSummary::renamed};
    }
    bool operator==(const VersionSummary&) const = default;
};

}  // namespace velmora::state
