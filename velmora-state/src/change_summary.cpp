/*
 * Compares two versions of a file tree and sums up the difference as added, modified, deleted and
 * renamed files. Files are matched by inode, not by path, so a moved file is one rename, while a
 * file recreated at the same path under a new inode is both deleted and added. Each group lists a
 * limited number of names in order and counts the rest.
 */
#include <algorithm>
#include <string>
#include <vector>
#include <velmora/state/change_summary.hpp>

namespace velmora::state {

namespace {

// The first paths in byte order, copied, and how many more there were: the others are only
// counted, so they are neither copied nor sorted.
ChangeGroup group_of(std::vector<const std::string*> paths) {
    // The smaller of the two keeps the sort's end within the list. With a limit of 10, 25 paths
    // would give 10 names and 15 more.
    const std::size_t listed = std::min(paths.size(), kSummaryNamesPerGroup);
    const auto listed_end = paths.begin() + static_cast<long>(listed);
    std::ranges::partial_sort(paths, listed_end, {},
                              [](const std::string* path) -> const std::string& { return *path; });
    ChangeGroup group;
    group.names.reserve(listed);
    for (auto path = paths.begin(); path != listed_end; ++path) group.names.push_back(**path);
    group.more = static_cast<std::uint32_t>(paths.size() - listed);
    return group;
}

RenameGroup renames_of(std::vector<RenamePair> pairs) {
    // Sorted by the new path, the second element.
    std::ranges::sort(pairs, [](const RenamePair& left, const RenamePair& right) {
        return std::get<1>(left) < std::get<1>(right);
    });
    RenameGroup group;
    const std::size_t listed = std::min(pairs.size(), kSummaryNamesPerGroup);
    group.pairs.assign(std::make_move_iterator(pairs.begin()),
                       std::make_move_iterator(pairs.begin() + static_cast<long>(listed)));
    group.more = static_cast<std::uint32_t>(pairs.size() - listed);
    return group;
}

}  // namespace

VersionSummary diff_file_tables(const FilePathMap& old_tree, const FilePathMap& new_tree) {
    std::vector<const std::string*> added;
    std::vector<const std::string*> modified;
    std::vector<const std::string*> deleted;
    std::vector<RenamePair> renamed;
    for (const auto& [inode, now] : new_tree) {
        const auto before = old_tree.find(inode);
        if (before == old_tree.end()) {
            added.push_back(&now.path);
        } else if (before->second.path != now.path) {
            // The last element tells whether the content changed too; such a file is not listed
            // again as modified.
            renamed.emplace_back(before->second.path, now.path, before->second.node != now.node);
        } else if (before->second.node != now.node) {
            modified.push_back(&now.path);
        }
    }
    for (const auto& [inode, before] : old_tree) {
        if (!new_tree.contains(inode)) deleted.push_back(&before.path);
    }
    return {.added = group_of(std::move(added)),
            .modified = group_of(std::move(modified)),
            .deleted = group_of(std::move(deleted)),
            .renamed = renames_of(std::move(renamed))};
}

bool summary_is_empty(const VersionSummary& summary) {
    return summary == VersionSummary{};
}

}  // namespace velmora::state
