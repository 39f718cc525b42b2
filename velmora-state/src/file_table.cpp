/*
 * Holds a disk's file tree as content-hashed nodes, with inodes bound to node hashes and folders
 * listing names with inodes. Paths are split into names and walked from root_ through find_child,
 * which applies the table's case rule. A changed folder listing first waits in unhashed_listings_,
 * where node_of sees it; nodes(), inodes() and the pending sets hash the waiting listings before
 * they answer. Totals and file paths are kept once known and adjusted by changes made by path, or
 * dropped when only a new walk can tell.
 */
#include <algorithm>
#include <cstring>
#include <ranges>
#include <utility>
#include <velmora/state/canonical_encoding.hpp>
#include <velmora/state/file_table.hpp>

#include "canonical_bytes.hpp"
#include "file_path_walk.hpp"
#include "lower_case.hpp"

namespace velmora::state {

namespace {

// Empty pieces are skipped, so "/a//b/" gives a and b, and "/" gives no names, which stands for
// the root. The views point into path and must not outlive it.
std::vector<std::string_view> path_names(std::string_view path) {
    std::vector<std::string_view> names;
    for (const auto piece : std::views::split(path, '/')) {
        if (!piece.empty()) {
            names.emplace_back(piece.begin(), piece.end());
        }
    }
    return names;
}

bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text,
                               [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

// The first name in byte order that is `spelled` followed by a spelling of the ASCII `rest`,
// each character one of its ascii_spellings. Each one's spellings come in byte order and none
// begins another, so the first name found is the first in the folder. Only prefixes that some
// name starts with are followed: a few searches of the map, not a pass over it.
FolderMap::const_iterator first_spelling(const FolderMap& folder, std::string_view rest,
                                         std::string& spelled) {
    // The whole name is spelled. The prefix tests that led here also hold for longer names, so the
    // exact name is looked up.
    if (rest.empty()) {
        return folder.find(spelled);
    }
    for (const std::string& spelling : ascii_spellings(rest.front())) {
        spelled += spelling;
        // The first name not below the prefix: if it does not start with the prefix, no name in
        // the folder does.
        const auto next = folder.lower_bound(spelled);
        if (next != folder.end() && next->first.starts_with(spelled)) {
            const auto found = first_spelling(folder, rest.substr(1), spelled);
            if (found != folder.end()) {
                return found;
            }
        }
        spelled.resize(spelled.size() - spelling.size());
    }
    return folder.end();
}

// Overwrites the chunk keys of a node about to be thrown away; a folder has none.
void wipe_chunk_keys(FatNode& node) {
    if (auto* file = std::get_if<FileNode>(&node)) {
        for (storage::ChunkRef& chunk : file->chunks) {
            explicit_bzero(chunk.key.data(), chunk.key.size());
        }
    }
}

}  // namespace

FileTable new_file_table() {
    FileTable table;
    table.root_ = InodeId::root();
    // Starts at the root's own number; make_inode counts up before it hands a number out, so the
    // first new inode gets the number after the root's.
    table.next_inode_ = table.root_.number();
    table.bind_counted(table.root_, table.fat_put_node(Folder{}));
    // An empty tree has known totals and paths, so both are kept from the start and changes by
    // path can update them without a full walk.
    table.kept_stats_ = TreeStats{};
    table.kept_paths_ = FilePathMap{};
    return table;
}

// --- Reading ---

std::expected<InodeId, FatError> FileTable::fat_resolve_path(std::string_view path) const {
    return fat_walk(root_, path_names(path));
}

std::expected<InodeId, FatError> FileTable::fat_walk(
    InodeId start, std::span<const std::string_view> names) const {
    return walk(start, names, nullptr);
}

// A path without names, such as "/", has no parent and is refused. The names returned are views
// into path.
std::expected<PathSplit, FatError> FileTable::split_parent_path(std::string_view path) {
    std::vector<std::string_view> names = path_names(path);
    if (names.empty()) {
        return std::unexpected(FatError::InvalidPath);
    }
    const std::string_view name = names.back();
    names.pop_back();
    return PathSplit{std::move(names), name};
}

std::optional<std::string_view> FileTable::match_child_name(const FolderMap& folder,
                                                            std::string_view name) const {
    const auto match = find_child(folder, name);
    if (match == folder.end()) {
        return std::nullopt;
    }
    // The view points at the key inside folder and shows the stored spelling; it is valid no
    // longer than that map.
    return std::string_view(match->first);
}

std::expected<FolderMap, FatError> FileTable::fat_dir_map(InodeId folder) const {
    const auto found = folder_at(folder);
    if (!found) {
        return std::unexpected(found.error());
    }
    return (*found)->entries;
}

std::optional<Hash> FileTable::fat_inode_entry(InodeId inode) const {
    // A folder with a waiting listing is still bound to its older hash, so the listings are hashed
    // before the binding is read.
    hash_changed_listings();
    const auto bound = inodes_.find(inode);
    if (bound == inodes_.end()) {
        return std::nullopt;
    }
    return bound->second;
}

std::expected<const FileNode*, FatError> FileTable::fat_node_by_hash(const Hash& hash) const {
    const auto stored = nodes_.find(hash);
    if (stored == nodes_.end()) {
        return std::unexpected(FatError::CorruptStructure);
    }
    const auto* file = std::get_if<FileNode>(&stored->second);
    if (file == nullptr) {
        return std::unexpected(FatError::NotAFile);
    }
    return file;
}

std::expected<const FileNode*, FatError> FileTable::resolve_path_node(std::string_view path) const {
    const auto inode = fat_resolve_path(path);
    if (!inode) {
        return std::unexpected(inode.error());
    }
    // node_of gives null both for an unbound inode and for a hash with no node, so either case is
    // reported as CorruptStructure.
    const FatNode* node = node_of(*inode);
    if (node == nullptr) {
        return std::unexpected(FatError::CorruptStructure);
    }
    const auto* file = std::get_if<FileNode>(node);
    if (file == nullptr) {
        return std::unexpected(FatError::NotAFile);
    }
    return file;
}

std::expected<EntryInfo, FatError> FileTable::fat_entry_kind(std::string_view path) const {
    const auto inode = fat_resolve_path(path);
    if (!inode) {
        return std::unexpected(inode.error());
    }
    return fat_inode_kind(*inode);
}

std::expected<EntryInfo, FatError> FileTable::fat_inode_kind(InodeId inode) const {
    const FatNode* node = node_of(inode);
    if (node == nullptr) {
        return std::unexpected(FatError::CorruptStructure);
    }
    if (const auto* file = std::get_if<FileNode>(node)) {
        return EntryInfo{EntryKind::File, file->size};
    }
    return EntryInfo{EntryKind::Folder, 0};
}

std::expected<std::vector<NamedEntry>, FatError> FileTable::fat_list_dir(
    std::string_view path) const {
    const auto inode = fat_resolve_path(path);
    if (!inode) {
        return std::unexpected(inode.error());
    }
    const auto folder = folder_at(*inode);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    std::vector<NamedEntry> listing;
    listing.reserve((*folder)->entries.size());
    for (const auto& [name, entry] : (*folder)->entries) {
        listing.push_back(NamedEntry{name, entry.kind});
    }
    return listing;
}

std::expected<std::string, FatError> FileTable::fat_canonical_path(std::string_view path) const {
    const std::vector<std::string_view> names = path_names(path);
    std::string spelled;
    // The walk adds each name as the folder stores it: where case is ignored, "docs" may come back
    // as "/Docs".
    if (const auto found = walk(root_, names, &spelled); !found) {
        return std::unexpected(found.error());
    }
    return names.empty() ? std::string("/") : spelled;
}

std::uint64_t FileTable::fat_subtree_size(InodeId inode) const {
    return subtree_stats(inode).bytes;
}

TreeStats FileTable::tree_stats() const {
    // Counted on first use and kept until a change drops it. A root holding one folder with one
    // file counts 2 folders in the walk and 1 here.
    if (!kept_stats_) {
        TreeStats counted = subtree_stats(root_);
        if (counted.folders > 0) --counted.folders;  // the root itself
        kept_stats_ = counted;
    }
    return *kept_stats_;
}

FilePathMap FileTable::file_paths() const {
    if (kept_paths_) return *kept_paths_;
    WalkedPaths walked = walk_file_paths(root_, inodes(), nodes());
    // The map is kept only if each entry was reached once; with a file in two places a later
    // change by path could not tell which path stays, so each call walks again.
    if (walked.each_reached_once) kept_paths_ = walked.files;
    return std::move(walked.files);
}

// --- Changing nodes and bindings ---

Hash FileTable::fat_put_node(FatNode node) {
    // Stores the node under its content hash, so equal nodes share one copy and the keys in the
    // surplus one are wiped. Binding the hash to an inode is left to the caller.
    const Hash hash = encode_map_canonical(node);
    if (nodes_.contains(hash)) {
        // Whoever stores an equal node may bind it, so it is no folder's draft any more.
        draft_folders_.erase(hash);
        wipe_chunk_keys(node);
        return hash;
    }
    nodes_.emplace(hash, std::move(node));
    pending_nodes_.insert(hash);
    return hash;
}

void FileTable::fat_bind_inode(InodeId inode, const Hash& hash) {
    // The caller may bind any inode to any node, so no difference is worked out for the totals and
    // paths; both are dropped and found again by a walk.
    kept_stats_.reset();
    kept_paths_.reset();
    bind_counted(inode, hash);
}

void FileTable::bind_counted(InodeId inode, const Hash& hash) {
    // node_of prefers a waiting listing, which would hide the new binding.
    unhashed_listings_.erase(inode);
    bind(inode, hash);
}

void FileTable::bind(InodeId inode, const Hash& hash) const {
    // A draft is a listing that a single folder owns and may empty when it changes. Once another
    // inode is bound to the same hash the node is shared, so it stops being a draft and later
    // changes copy it.
    if (const auto draft = draft_folders_.find(hash);
        draft != draft_folders_.end() && draft->second != inode) {
        draft_folders_.erase(draft);
    }
    inodes_.insert_or_assign(inode, hash);
    pending_inodes_.insert(inode);
}

std::expected<void, FatError> FileTable::fat_rebind_to_node(InodeId inode, const Hash& hash) {
    if (!nodes_.contains(hash)) {
        return std::unexpected(FatError::CorruptStructure);
    }
    fat_bind_inode(inode, hash);
    return {};
}

std::expected<void, FatError> FileTable::fat_link_child(InodeId folder, std::string_view name,
                                                        DirEntry entry) {
    if (const auto found = folder_at(folder); !found) {
        return std::unexpected(found.error());
    }
    kept_stats_.reset();
    kept_paths_.reset();
    // listing_to_change may take the listing out of the table, so a store_folder for the same
    // folder must follow. It throws for a folder that has no listing, which the folder_at check
    // above rules out.
    FolderMap entries = listing_to_change(folder);
    // An entry of exactly this name is replaced, and other spellings are not looked for.
    entries.insert_or_assign(std::string(name), entry);
    store_folder(folder, std::move(entries));
    return {};
}

std::expected<void, FatError> FileTable::fat_unlink_child(InodeId folder, std::string_view name) {
    kept_stats_.reset();
    kept_paths_.reset();
    return unlink_child(folder, name);
}

std::expected<void, FatError> FileTable::unlink_child(InodeId folder, std::string_view name) {
    const auto found = folder_at(folder);
    if (!found) {
        return std::unexpected(found.error());
    }
    const auto match = find_child((*found)->entries, name);
    if (match == (*found)->entries.end()) {
        return std::unexpected(FatError::NotFound);
    }
    // Copied, because listing_to_change may move the map this entry belongs to out of the table,
    // and the stored spelling can differ from name.
    const std::string matched = match->first;
    FolderMap entries = listing_to_change(folder);
    entries.erase(matched);
    store_folder(folder, std::move(entries));
    return {};
}

// --- Changing entries by path ---

std::expected<InodeId, FatError> FileTable::fat_update_node(std::string_view path, FileNode node) {
    const auto split = split_parent_path(path);
    if (!split) {
        return std::unexpected(split.error());
    }
    const auto parent = fat_walk(root_, split->parent);
    if (!parent) {
        return std::unexpected(parent.error());
    }
    const std::uint64_t size = node.size;
    // Stored before the name is examined: a refused write leaves the node to the collection.
    const Hash hash = fat_put_node(std::move(node));
    const auto folder = folder_at(*parent);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    // A file that is there only changes its binding; its folder is copied for a new name only.
    const auto match = find_child((*folder)->entries, split->name);
    if (match != (*folder)->entries.end()) {
        if (match->second.kind == EntryKind::Folder) {
            return std::unexpected(FatError::AlreadyExists);
        }
        const InodeId inode = match->second.inode;
        // The inode and the stored spelling stay; only the binding changes. The old size is
        // counted out before the new binding, because kept_subtree_stats reads the node bound now:
        // from 100 to 40 bytes the total loses 100 and gains 40.
        count_out(kept_subtree_stats(inode));
        bind_counted(inode, hash);
        count_in(TreeStats{.files = 1, .folders = 0, .bytes = size});
        keep_node_of_file(inode, hash);
        return inode;
    }
    FolderMap entries = listing_to_change(*parent);
    const InodeId inode = make_inode();
    bind_counted(inode, hash);
    count_in(TreeStats{.files = 1, .folders = 0, .bytes = size});
    // kept_spelling reads only the folders on the way to the parent, not the parent's own listing,
    // which may be out of the table at this point.
    keep_path_of_new_file(inode, hash, child_path(kept_spelling(split->parent), split->name));
    entries.insert_or_assign(std::string(split->name), DirEntry{inode, EntryKind::File});
    store_folder(*parent, std::move(entries));
    return inode;
}

// Parents must exist, unlike in fat_link_at_path: a missing one ends in NotFound.
std::expected<InodeId, FatError> FileTable::fat_create_at_path(std::string_view path) {
    const auto split = split_parent_path(path);
    if (!split) {
        return std::unexpected(split.error());
    }
    const auto parent = fat_walk(root_, split->parent);
    if (!parent) {
        return std::unexpected(parent.error());
    }
    const auto folder = folder_at(*parent);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    if (find_child((*folder)->entries, split->name) != (*folder)->entries.end()) {
        return std::unexpected(FatError::AlreadyExists);
    }
    return create_folder_in(*parent, split->name);
}

std::expected<void, FatError> FileTable::fat_link_at_path(std::string_view path, InodeId inode,
                                                          EntryKind kind) {
    const auto split = split_parent_path(path);
    if (!split) {
        return std::unexpected(split.error());
    }
    InodeId current = root_;
    for (const std::string_view name : split->parent) {
        const auto folder = folder_at(current);
        if (!folder) {
            return std::unexpected(folder.error());
        }
        const auto match = find_child((*folder)->entries, name);
        if (match == (*folder)->entries.end()) {
            // A missing parent is created. A new folder is empty, so from there on each deeper
            // name is created too and the last one cannot be taken: an error returned from here
            // leaves no new folders behind.
            current = create_folder_in(current, name);
        } else if (match->second.kind == EntryKind::Folder) {
            current = match->second.inode;
        } else {
            return std::unexpected(FatError::NotAFolder);
        }
    }
    const auto folder = folder_at(current);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    if (find_child((*folder)->entries, split->name) != (*folder)->entries.end()) {
        return std::unexpected(FatError::AlreadyExists);
    }
    FolderMap entries = listing_to_change(current);
    entries.insert_or_assign(std::string(split->name), DirEntry{inode, kind});
    store_folder(current, std::move(entries));
    // The linked inode may already have a node and a subtree, so its files, folders and bytes join
    // the totals at once.
    count_in(kept_subtree_stats(inode));
    if (kind == EntryKind::Folder) {
        kept_paths_.reset();  // a restored subtree is listed by the next walk
    } else if (const auto bound = inodes_.find(inode); bound != inodes_.end()) {
        keep_path_of_new_file(inode, bound->second,
                              child_path(kept_spelling(split->parent), split->name));
    }
    return {};
}

std::expected<void, FatError> FileTable::fat_unlink_path(std::string_view path) {
    const auto split = split_parent_path(path);
    if (!split) {
        return std::unexpected(split.error());
    }
    const auto parent = fat_walk(root_, split->parent);
    if (!parent) {
        return std::unexpected(parent.error());
    }
    const auto folder = folder_at(*parent);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    const auto match = find_child((*folder)->entries, split->name);
    if (match == (*folder)->entries.end()) {
        return std::unexpected(FatError::NotFound);
    }
    const DirEntry taken = match->second;
    const TreeStats removed = kept_subtree_stats(taken.inode);
    if (auto unlinked = unlink_child(*parent, split->name); !unlinked) {
        return unlinked;
    }
    count_out(removed);
    // The unlink takes away only the entry; the inodes below stay bound, so the subtree can still
    // be walked to find the paths to forget.
    forget_paths_below(taken);
    return {};
}

std::expected<void, FatError> FileTable::fat_rename(std::string_view source,
                                                    std::string_view target, bool replace) {
    const std::vector<std::string_view> from = path_names(source);
    const std::vector<std::string_view> to = path_names(target);
    if (from.empty() || to.empty()) {
        return std::unexpected(FatError::InvalidPath);
    }
    // Names are compared byte for byte, so a change of case alone is not taken for no change at
    // all.
    if (std::ranges::equal(from, to)) {
        return {};
    }
    // Moving "a" to "a/b" would hang the folder below itself and cut it off from the root.
    if (moves_into_itself(from, to)) {
        return std::unexpected(FatError::InvalidPath);
    }
    auto from_parent = parent_listing(std::span(from).first(from.size() - 1));
    if (!from_parent) {
        return std::unexpected(from_parent.error());
    }
    const auto source_match = find_child(from_parent->entries, from.back());
    if (source_match == from_parent->entries.end()) {
        return std::unexpected(FatError::NotFound);
    }
    const std::string source_name = source_match->first;
    const DirEntry moved = source_match->second;
    auto to_parent = parent_listing(std::span(to).first(to.size() - 1));
    if (!to_parent) {
        return std::unexpected(to_parent.error());
    }

    const std::string target_name(to.back());
    const bool same_parent = from_parent->folder == to_parent->folder;
    const auto target_match = find_child(to_parent->entries, target_name);
    std::optional<std::string> replaced_name;
    // Where case is ignored, the match may be the source itself, and that is no conflict: in the
    // same folder, "a" to "A" finds "a" again and only changes its spelling.
    if (target_match != to_parent->entries.end() &&
        !(same_parent && target_match->first == source_name)) {
        // Only a file replaces a file: a replaced folder would lose its whole subtree.
        const EntryKind taken_kind = target_match->second.kind;
        if (!replace || taken_kind == EntryKind::Folder || taken_kind != moved.kind) {
            return std::unexpected(FatError::AlreadyExists);
        }
        replaced_name = target_match->first;
    }
    // Totals, entry and both paths are gathered before the edits, because target_match points into
    // a listing that may be changed or moved below.
    const TreeStats replaced =
        replaced_name ? kept_subtree_stats(target_match->second.inode) : TreeStats{};
    const std::optional<DirEntry> replaced_entry =
        replaced_name ? std::optional(target_match->second) : std::nullopt;
    const std::string source_path =
        child_path(kept_spelling(std::span(from).first(from.size() - 1)), source_name);
    const std::string target_path =
        child_path(kept_spelling(std::span(to).first(to.size() - 1)), target_name);

    // Both listings are built before anything is stored, so nothing below can fail; the
    // target's folder is bound first, so the entry is never left unlinked.
    FolderMap& target_entries = same_parent ? from_parent->entries : to_parent->entries;
    // The two listings are separate copies. With the same parent only from_parent's is edited and
    // stored, since storing both would undo half of the change.
    if (same_parent) {
        target_entries.erase(source_name);
    }
    // Replacing "b" under the name "B" must remove "b" itself, or insert_or_assign would add a
    // second entry beside it.
    if (replaced_name && *replaced_name != target_name) {
        target_entries.erase(*replaced_name);
    }
    target_entries.insert_or_assign(target_name, moved);
    store_folder(to_parent->folder, std::move(target_entries));
    if (!same_parent) {
        from_parent->entries.erase(source_name);
        store_folder(from_parent->folder, std::move(from_parent->entries));
    }
    count_out(replaced);
    if (replaced_entry) forget_paths_below(*replaced_entry);
    move_paths_below(moved, source_path, target_path);
    return {};
}

// --- Internals ---

std::expected<const Folder*, FatError> FileTable::folder_at(InodeId inode) const {
    // The pointer returned leads into the table and holds only until that listing or node is
    // changed or dropped.
    const FatNode* node = node_of(inode);
    if (node == nullptr) {
        return std::unexpected(FatError::CorruptStructure);
    }
    const auto* folder = std::get_if<Folder>(node);
    if (folder == nullptr) {
        return std::unexpected(FatError::NotAFolder);
    }
    return folder;
}

const FatNode* FileTable::node_of(InodeId inode) const {
    // A waiting listing is newer than the bound node, so it is looked at first.
    if (const auto changed = unhashed_listings_.find(inode); changed != unhashed_listings_.end()) {
        return &changed->second;
    }
    const auto bound = inodes_.find(inode);
    if (bound == inodes_.end()) {
        return nullptr;
    }
    const auto stored = nodes_.find(bound->second);
    return stored == nodes_.end() ? nullptr : &stored->second;
}

FolderMap::const_iterator FileTable::find_child(const FolderMap& folder,
                                                std::string_view name) const {
    // There are three ways: an exact lookup where case counts, a search by spellings for an ASCII
    // name, and a pass over the whole folder for other names. The pass returns the first match in
    // map order, as first_spelling does.
    if (!case_insensitive_) {
        return folder.find(name);
    }
    if (is_ascii(name)) {
        std::string spelled;
        return first_spelling(folder, name, spelled);
    }
    return std::ranges::find_if(
        folder, [&](const auto& entry) { return lower_case_equal(entry.first, name); });
}

bool FileTable::same_name(std::string_view left, std::string_view right) const {
    return left == right || (case_insensitive_ && lower_case_equal(left, right));
}

bool FileTable::moves_into_itself(std::span<const std::string_view> from,
                                  std::span<const std::string_view> to) const {
    // A target of equal or smaller depth cannot lie inside the source. With case ignored, "a" to
    // "A/b" is caught as well.
    return from.size() < to.size() &&
           std::ranges::equal(from, to.first(from.size()),
                              [&](auto left, auto right) { return same_name(left, right); });
}

std::expected<FileTable::ParentListing, FatError> FileTable::parent_listing(
    std::span<const std::string_view> parent_names) const {
    const auto folder = fat_walk(root_, parent_names);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    auto entries = fat_dir_map(*folder);
    if (!entries) {
        return std::unexpected(entries.error());
    }
    return ParentListing{*folder, std::move(*entries)};
}

std::expected<InodeId, FatError> FileTable::walk(InodeId start,
                                                 std::span<const std::string_view> names,
                                                 std::string* spelled) const {
    InodeId current = start;
    // Each name needs the inode before it to be a folder: a file in the middle gives NotAFolder, a
    // name not listed NotFound. With no names the start is returned unchecked.
    for (const std::string_view name : names) {
        const auto folder = folder_at(current);
        if (!folder) {
            return std::unexpected(folder.error());
        }
        const auto match = find_child((*folder)->entries, name);
        if (match == (*folder)->entries.end()) {
            return std::unexpected(FatError::NotFound);
        }
        if (spelled != nullptr) {
            *spelled += '/';
            *spelled += match->first;
        }
        current = match->second.inode;
    }
    return current;
}

std::string FileTable::kept_spelling(std::span<const std::string_view> names) const {
    std::string spelled;
    // With no kept paths the walk is skipped; the empty result then goes unused, since the methods
    // that take it return at once.
    if (!kept_paths_ || !walk(root_, names, &spelled) || spelled.empty()) return {};
    return spelled.substr(1);  // the walk spells "/a/b"
}

void FileTable::for_each_file_below(const DirEntry& entry,
                                    const std::function<void(InodeId)>& on_file) const {
    if (entry.kind == EntryKind::File) {
        on_file(entry.inode);
        return;
    }
    // Each folder is opened once, so a loop among folders ends; a folder without a node is passed
    // over.
    std::unordered_set<InodeId> visited;
    std::vector<InodeId> stack{entry.inode};
    while (!stack.empty()) {
        const InodeId next = stack.back();
        stack.pop_back();
        if (!visited.insert(next).second) continue;
        const auto* folder = std::get_if<Folder>(node_of(next));
        if (folder == nullptr) continue;
        for (const auto& [name, child] : folder->entries) {
            if (child.kind == EntryKind::Folder) {
                stack.push_back(child.inode);
            } else {
                on_file(child.inode);
            }
        }
    }
}

void FileTable::keep_path_of_new_file(InodeId file, const Hash& node, std::string path) {
    if (!kept_paths_) return;
    // A file linked a second time: only a walk knows which path comes first.
    if (!kept_paths_->try_emplace(file, FilePathEntry{std::move(path), node}).second)
        kept_paths_.reset();
}

void FileTable::keep_node_of_file(InodeId file, const Hash& node) {
    if (!kept_paths_) return;
    const auto kept = kept_paths_->find(file);
    if (kept == kept_paths_->end()) {
        kept_paths_.reset();  // a file unbound until now: its path is known to a walk
        return;
    }
    kept->second.node = node;
}

void FileTable::forget_paths_below(const DirEntry& entry) {
    if (!kept_paths_) return;
    for_each_file_below(entry, [this](InodeId file) { kept_paths_->erase(file); });
}

void FileTable::move_paths_below(const DirEntry& entry, const std::string& from,
                                 const std::string& to) {
    if (!kept_paths_) return;
    bool kept_whole = true;
    for_each_file_below(entry, [&](InodeId file) {
        const auto kept = kept_paths_->find(file);
        if (kept == kept_paths_->end()) return;  // unbound, so never listed
        std::string& path = kept->second.path;
        // The prefix must stop at the end of a name: moving "a" to "b" turns "a/x" into "b/x", but
        // "ab/x" does not match and makes the whole map be dropped.
        if (!path.starts_with(from) || (path.size() > from.size() && path[from.size()] != '/')) {
            kept_whole = false;
            return;
        }
        path.replace(0, from.size(), to);
    });
    if (!kept_whole) kept_paths_.reset();
}

FolderMap FileTable::listing_to_change(InodeId folder) {
    // A waiting listing is moved out, a draft is moved out and its node removed, and a node that
    // is not this folder's draft is copied, as other inodes may be bound to it. Unless a listing
    // waits, the folder must be bound to a stored folder node.
    if (const auto changed = unhashed_listings_.find(folder); changed != unhashed_listings_.end()) {
        FolderMap entries = std::move(std::get<Folder>(changed->second).entries);
        unhashed_listings_.erase(changed);
        return entries;
    }
    const Hash& hash = inodes_.at(folder);
    FolderMap& entries = std::get<Folder>(nodes_.at(hash)).entries;
    if (const auto draft = draft_folders_.find(hash);
        draft == draft_folders_.end() || draft->second != folder) {
        return entries;
    }
    // Emptied by the move, the draft goes at once: nothing may find it by its hash.
    FolderMap taken = std::move(entries);
    drop_draft_of(folder);
    return taken;
}

void FileTable::drop_draft_of(InodeId folder) const {
    // Removes the node bound to the folder only while it is that folder's own draft; a node that
    // may be shared is left alone.
    const auto bound = inodes_.find(folder);
    if (bound == inodes_.end()) return;
    const auto draft = draft_folders_.find(bound->second);
    if (draft == draft_folders_.end() || draft->second != folder) return;
    nodes_.erase(draft->first);
    pending_nodes_.erase(draft->first);
    pending_listing_bytes_.erase(draft->first);
    // Erased last, because the lines above still read the hash through draft.
    draft_folders_.erase(draft);
}

void FileTable::keep_only_bound_drafts() const {
    // Drops the draft mark where the folder is unbound or bound elsewhere, or the node is gone;
    // the nodes themselves are not touched.
    std::erase_if(draft_folders_, [this](const auto& draft) {
        const auto bound = inodes_.find(draft.second);
        return bound == inodes_.end() || bound->second != draft.first ||
               !nodes_.contains(draft.first);
    });
}

void FileTable::store_folder(InodeId folder, FolderMap entries) {
    // The listing waits unhashed, so many changes to one folder between two reads of nodes() cost
    // one hash. The inode is pending at once, although its binding still names the older node.
    unhashed_listings_.insert_or_assign(folder, Folder{std::move(entries)});
    pending_inodes_.insert(folder);
}

void FileTable::hash_changed_listings() const {
    auto changed = std::exchange(unhashed_listings_, {});
    for (auto& [folder, listing] : changed) {
        store_hashed_listing(folder, std::move(listing));
    }
}

void FileTable::store_hashed_listing(InodeId folder, FatNode listing) const {
    // The draft goes first: the new listing may hash as it did (an entry set to what it was).
    drop_draft_of(folder);
    // The bytes are made once and serve both the hash and pending_listing_bytes_, where they are
    // kept for a new node.
    std::vector<std::uint8_t> bytes = canonical_node_bytes(listing);
    const Hash hash = node_hash_of(bytes);
    // A listing stored anew is the folder's draft; an equal one already there stays as it is,
    // and binding it here takes it from the folder whose draft it was.
    if (nodes_.try_emplace(hash, std::move(listing)).second) {
        pending_nodes_.insert(hash);
        pending_listing_bytes_.insert_or_assign(hash, std::move(bytes));
        draft_folders_.insert_or_assign(hash, folder);
    }
    // Uses bind, not fat_bind_inode: the change to the listing was accounted for when it was made,
    // so the kept totals and paths stay.
    bind(folder, hash);
}

const NodeMap& FileTable::nodes() const {
    // Without this a reader would get bindings and nodes that lack the waiting listings; the three
    // accessors below do the same.
    hash_changed_listings();
    return nodes_;
}

const InodeMap& FileTable::inodes() const {
    hash_changed_listings();
    return inodes_;
}

const std::unordered_set<Hash>& FileTable::pending_nodes() const {
    hash_changed_listings();
    return pending_nodes_;
}

const std::unordered_set<InodeId>& FileTable::pending_inodes() const {
    hash_changed_listings();
    return pending_inodes_;
}

InodeId FileTable::make_inode() {
    ++next_inode_;
    return InodeId::from_number(next_inode_);
}

InodeId FileTable::create_folder_in(InodeId parent, std::string_view name) {
    const InodeId inode = make_inode();
    // Bound first: the parent's draft may be the empty listing, which the child then shares.
    bind_counted(inode, fat_put_node(Folder{}));
    FolderMap entries = listing_to_change(parent);
    entries.insert_or_assign(std::string(name), DirEntry{inode, EntryKind::Folder});
    store_folder(parent, std::move(entries));
    // The new folder is empty, so the kept paths, which list files only, need no change.
    count_in(TreeStats{.files = 0, .folders = 1, .bytes = 0});
    return inode;
}

TreeStats FileTable::subtree_stats(InodeId inode) const {
    TreeStats stats;
    std::unordered_set<InodeId> visited;
    std::vector<InodeId> stack{inode};
    while (!stack.empty()) {
        const InodeId next = stack.back();
        stack.pop_back();
        // An inode reached by two entries counts once, and a loop among folders ends.
        if (!visited.insert(next).second) continue;
        const FatNode* node = node_of(next);
        // get_if gives null for a null node, so an inode without a node adds nothing.
        if (const auto* file = std::get_if<FileNode>(node)) {
            ++stats.files;
            stats.bytes += file->size;
        } else if (const auto* folder = std::get_if<Folder>(node)) {
            ++stats.folders;
            for (const auto& [name, entry] : folder->entries) stack.push_back(entry.inode);
        }
    }
    return stats;
}

TreeStats FileTable::kept_subtree_stats(InodeId inode) const {
    // The walk is skipped when no totals are kept, since count_in and count_out then ignore the
    // zeros.
    return kept_stats_ ? subtree_stats(inode) : TreeStats{};
}

void FileTable::count_in(const TreeStats& added) {
    if (!kept_stats_) return;
    kept_stats_->files += added.files;
    kept_stats_->folders += added.folders;
    kept_stats_->bytes += added.bytes;
}

void FileTable::count_out(const TreeStats& removed) {
    if (!kept_stats_) return;
    // With 1 file kept and 2 to remove, the subtraction would go below zero, so the totals are
    // dropped and tree_stats counts again.
    if (kept_stats_->files < removed.files || kept_stats_->folders < removed.folders ||
        kept_stats_->bytes < removed.bytes) {
        kept_stats_.reset();  // an entry reached twice: only a count tells
        return;
    }
    kept_stats_->files -= removed.files;
    kept_stats_->folders -= removed.folders;
    kept_stats_->bytes -= removed.bytes;
}

}  // namespace velmora::state
