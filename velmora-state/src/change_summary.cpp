#include <algorithm>
#include <string>
#include <vector>
#include <velmora/state/change_summary.hpp>

namespace velmora::state {

namespace {

ChangeGroup group_of(std::vector<std::string> paths) {
    std::ranges::sort(paths);
    ChangeGroup group;
    const std::size_t listed = std::min(paths.size(), kSummaryNamesPerGroup);
    group.names.assign(std::make_move_iterator(paths.begin()),
                       std::make_move_iterator(paths.begin() + static_cast<long>(listed)));
    group.more = static_cast<std::uint32_t>(paths.size() - listed);
    return group;
}

RenameGroup renames_of(std::vector<RenamePair> pairs) {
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
    std::vector<std::string> added;
    std::vector<std::string> modified;
    std::vector<std::string> deleted;
    std::vector<RenamePair> renamed;
    for (const auto& [inode, now] : new_tree) {
        const auto before = old_tree.find(inode);
        if (before == old_tree.end()) {
            added.push_back(now.path);
        } else if (before->second.path != now.path) {
            renamed.emplace_back(before->second.path, now.path, before->second.node != now.node);
        } else if (before->second.node != now.node) {
            modified.push_back(now.path);
        }
    }
    for (const auto& [inode, before] : old_tree) {
        if (!new_tree.contains(inode)) deleted.push_back(before.path);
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
