#pragma once
// FileTable: the live directory tree of one open disk. Nodes (file contents and folder
// listings) are immutable and stored under the hash of their canonical encoding; each inode is
// bound to the node it names now. A change stores a new node and rebinds the changed inode;
// nothing here removes a binding or a node (only the collection of unreferenced data does), so
// an entry taken out of its folder can be linked back through its inode. The one exception is
// a folder's draft: a listing stored by a change, bound to its own folder only and named by
// nothing else in memory (no snapshot, no other inode). A journal delta or a stored state may
// carry it: they keep their own copy. The folder's next change replaces its draft instead of
// keeping it beside the new listing, so a run of changes in one folder, saved one by one as
// fsyncs save them, neither copies its listing at each change nor keeps every listing in
// between. A changed listing is hashed and stored as the folder's draft only when something
// asks for hashes or the stored nodes (a delta, a snapshot, a binding): hashing the listing at
// each change made filling a folder take time growing with the square of its size.
//
// Paths are UTF-8 names joined by "/"; empty pieces are dropped, so leading, trailing and
// doubled slashes do not matter and a path of slashes only names the root. Names match
// exactly, or by their full Unicode lower-case forms while case-insensitive matching is on
// (while the disk is held by the mount layer).
//
// Every new node and every (re)bound inode is recorded in two pending sets, which the next
// journal delta carries (delta_replay.hpp).
//
// The table keeps the counts of what the root reaches (tree_stats): the changes by path adjust
// them, any other change (a binding or link made directly, a delta replayed, a snapshot's tree
// built) has them counted again by the next ask. A change that takes out or links back a
// folder counts that folder's subtree once. It keeps the listing of the files the root reaches
// with their paths (file_paths) the same way, so that a whole state need not walk the tree for
// it; while a file or a folder is reached twice it is walked at each ask.
//
// No lock of its own: the open disk's holder reads and changes it under the disk's lock.
// Borrowed results (a FileNode pointer, a matched name) live no longer than the next change.
// Failures are FatError values; a failed change keeps what it had already done (a node stored
// by fat_update_node, the folders created by fat_link_at_path).

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <velmora/state/fat_error.hpp>
#include <velmora/state/fat_node.hpp>
#include <velmora/state/fat_state.hpp>
#include <velmora/state/file_paths.hpp>
#include <velmora/types/fixed_width.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

struct BorrowedFatDelta;
struct FatDelta;
struct Snapshot;

// What a path names: a file with its size, or a folder (size 0).
struct EntryInfo {
    EntryKind kind = EntryKind::File;
    std::uint64_t size = 0;

    bool operator==(const EntryInfo&) const = default;
};

// What the root reaches, each inode once: files, folders (the root not counted) and the sizes
// of those files.
struct TreeStats {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t bytes = 0;

    bool operator==(const TreeStats&) const = default;
};

// One entry of a folder listing, under its stored name.
struct NamedEntry {
    std::string name;
    EntryKind kind = EntryKind::File;

    bool operator==(const NamedEntry&) const = default;
};

// A path cut into its parent's names and its last name; the views point into the path.
struct PathSplit {
    std::vector<std::string_view> parent;
    std::string_view name;
};

class FileTable {
  public:
    // --- Reading ---

    // The inode a path names, walking from the root: those of fat_walk.
    [[nodiscard]] std::expected<InodeId, FatError> fat_resolve_path(std::string_view path) const;
    // Follows names from `start`; no names gives `start` unchecked. NotFound for a name no
    // folder holds, NotAFolder for a name looked up in a file, CorruptStructure for an
    // unbound inode or a missing node.
    [[nodiscard]] std::expected<InodeId, FatError> fat_walk(
        InodeId start, std::span<const std::string_view> names) const;
    // InvalidPath when the path has no name.
    [[nodiscard]] static std::expected<PathSplit, FatError> split_parent_path(
        std::string_view path);
    // The stored name that `name` matches in `folder`: itself, or while case-insensitive the
    // first name in byte order with the same lower-case form. Views into `folder`.
    [[nodiscard]] std::optional<std::string_view> match_child_name(const FolderMap& folder,
                                                                   std::string_view name) const;
    // A copy of a folder's names. CorruptStructure for an unbound inode or missing node,
    // NotAFolder for a file.
    [[nodiscard]] std::expected<FolderMap, FatError> fat_dir_map(InodeId folder) const;
    [[nodiscard]] std::optional<Hash> fat_inode_entry(InodeId inode) const;
    // Borrowed, never null. NotAFile for a folder node, CorruptStructure for a missing one.
    [[nodiscard]] std::expected<const FileNode*, FatError> fat_node_by_hash(const Hash& hash) const;
    [[nodiscard]] std::expected<const FileNode*, FatError> resolve_path_node(
        std::string_view path) const;
    [[nodiscard]] std::expected<EntryInfo, FatError> fat_entry_kind(std::string_view path) const;
    // What fat_entry_kind gives for the inode a path resolved to.
    [[nodiscard]] std::expected<EntryInfo, FatError> fat_inode_kind(InodeId inode) const;
    // The folder's entries in byte order of their names.
    [[nodiscard]] std::expected<std::vector<NamedEntry>, FatError> fat_list_dir(
        std::string_view path) const;
    // "/" and the stored names joined by "/"; "/" for the root.
    [[nodiscard]] std::expected<std::string, FatError> fat_canonical_path(
        std::string_view path) const;
    // Bytes of every file reachable from `inode` (each inode counted once); a file gives its
    // own size; what is unbound or missing counts nothing.
    [[nodiscard]] std::uint64_t fat_subtree_size(InodeId inode) const;
    // The kept counts of what the root reaches; counted by a walk when no change kept them.
    [[nodiscard]] TreeStats tree_stats() const;
    // Every file the root reaches, with its path: the kept listing, or a walk when no change
    // kept it (the walk's first path found for a file listed twice).
    [[nodiscard]] FilePathMap file_paths() const;

    // --- Changing nodes and bindings ---

    // Stores the node unless an equal one is there (then its chunk keys are wiped).
    Hash fat_put_node(FatNode node);
    void fat_bind_inode(InodeId inode, const Hash& hash);
    // Binds only to a stored node (CorruptStructure otherwise), of either kind.
    [[nodiscard]] std::expected<void, FatError> fat_rebind_to_node(InodeId inode, const Hash& hash);
    // Adds or replaces the exact name: the errors of fat_dir_map.
    [[nodiscard]] std::expected<void, FatError> fat_link_child(InodeId folder,
                                                               std::string_view name,
                                                               DirEntry entry);
    // Removes the matched name; its inode keeps its binding. NotFound when nothing matches.
    [[nodiscard]] std::expected<void, FatError> fat_unlink_child(InodeId folder,
                                                                 std::string_view name);

    // --- Changing entries by path ---

    // Writes a file's content: an existing file keeps its inode, a new name gets a new one.
    // AlreadyExists when a folder holds the name.
    [[nodiscard]] std::expected<InodeId, FatError> fat_update_node(std::string_view path,
                                                                   FileNode node);
    // One empty folder; missing parents are not created. AlreadyExists for a taken name.
    [[nodiscard]] std::expected<InodeId, FatError> fat_create_at_path(std::string_view path);
    // Links an existing inode at a path, creating the missing folders on the way (a trash
    // restore). NotAFolder when a file stands on the way, AlreadyExists for a taken name.
    [[nodiscard]] std::expected<void, FatError> fat_link_at_path(std::string_view path,
                                                                 InodeId inode, EntryKind kind);
    [[nodiscard]] std::expected<void, FatError> fat_unlink_path(std::string_view path);
    // Moves an entry. InvalidPath for a path without names or a folder moved into itself;
    // NotFound for a missing source; AlreadyExists for a taken target without `replace`, and
    // also with it when the target is a folder or of the other kind (only a file replaces a
    // file). A change of case alone renames the same entry. Either the whole move happens or
    // nothing changes.
    [[nodiscard]] std::expected<void, FatError> fat_rename(std::string_view source,
                                                           std::string_view target, bool replace);

    // --- Fields ---

    // Each of these first hashes the listings changed since the last one asked.
    [[nodiscard]] const NodeMap& nodes() const;
    [[nodiscard]] const InodeMap& inodes() const;
    [[nodiscard]] const std::unordered_set<Hash>& pending_nodes() const;
    [[nodiscard]] const std::unordered_set<InodeId>& pending_inodes() const;
    [[nodiscard]] InodeId root() const { return root_; }
    // The last inode number handed out.
    [[nodiscard]] u128 next_inode() const { return next_inode_; }
    [[nodiscard]] bool case_insensitive() const { return case_insensitive_; }
    void set_case_insensitive(bool on) { case_insensitive_ = on; }

  private:
    friend FileTable new_file_table();
    friend FileTable fat_from_stored(FatState stored);
    friend BorrowedFatDelta take_borrowed_fat_delta(FileTable& table);
    friend void clear_fat_pending(FileTable& table);
    friend void apply_fat_delta(FileTable& table, const FatDelta& delta);
    friend std::uint64_t gc_unreferenced(
        FileTable& table, std::span<const InodeId> extra_roots,
        std::span<const std::reference_wrapper<const Snapshot>> snapshots,
        std::span<const Hash> extra_hashes);
    friend std::uint64_t drop_replaced_listings(
        FileTable& table, std::span<const std::reference_wrapper<const Snapshot>> snapshots);
    friend void build_snapshot_tree(FileTable& table, const Snapshot& snapshot);
    friend Snapshot map_digest(const FileTable& table);

    FileTable() = default;

    [[nodiscard]] std::expected<const Folder*, FatError> folder_at(InodeId inode) const;
    // The node an inode is bound to now, its unhashed listing for a changed folder; null for
    // an unbound inode or a missing node.
    [[nodiscard]] const FatNode* node_of(InodeId inode) const;
    [[nodiscard]] FolderMap::const_iterator find_child(const FolderMap& folder,
                                                       std::string_view name) const;
    [[nodiscard]] bool same_name(std::string_view left, std::string_view right) const;
    // Whether `to` lies below `from`, names compared as lookups compare them.
    [[nodiscard]] bool moves_into_itself(std::span<const std::string_view> from,
                                         std::span<const std::string_view> to) const;
    // The folder that `parent_names` lead to from the root, with a copy of its listing.
    struct ParentListing {
        InodeId folder;
        FolderMap entries;
    };
    [[nodiscard]] std::expected<ParentListing, FatError> parent_listing(
        std::span<const std::string_view> parent_names) const;
    // The stored spelling of the path `names` lead to from the root ("a/b"), while the listing
    // of paths is kept; empty otherwise, and for the root.
    [[nodiscard]] std::string kept_spelling(std::span<const std::string_view> names) const;
    // Calls `on_file(inode)` for the entry itself when it is a file, else for every file its
    // subtree reaches, read through the unhashed listings.
    void for_each_file_below(const DirEntry& entry,
                             const std::function<void(InodeId)>& on_file) const;
    // The kept listing's part in the changes by path.
    void keep_path_of_new_file(InodeId file, const Hash& node, std::string path);
    void keep_node_of_file(InodeId file, const Hash& node);
    void forget_paths_below(const DirEntry& entry);
    void move_paths_below(const DirEntry& entry, const std::string& from, const std::string& to);
    // Walks `names` from `start`, appending "/" and each stored name to `spelled` when given.
    [[nodiscard]] std::expected<InodeId, FatError> walk(InodeId start,
                                                        std::span<const std::string_view> names,
                                                        std::string* spelled) const;
    // The listing of a folder that the caller found and is about to store a changed listing
    // of: taken out of the folder's draft, else copied.
    [[nodiscard]] FolderMap listing_to_change(InodeId folder);
    // Keeps the folder's new listing, to be hashed when hashes are asked for.
    void store_folder(InodeId folder, FolderMap entries);
    // Stores every changed listing under its hash and rebinds its folder to it, each in place
    // of its folder's draft. It changes no answer the table gives, so readers of the node maps
    // call it too.
    void hash_changed_listings() const;
    void store_hashed_listing(InodeId folder, FatNode listing) const;
    void bind(InodeId inode, const Hash& hash) const;
    // fat_bind_inode for the changes by path, which keep the counts themselves.
    void bind_counted(InodeId inode, const Hash& hash);
    [[nodiscard]] std::expected<void, FatError> unlink_child(InodeId folder, std::string_view name);
    // What `inode` reaches, itself included, read through the unhashed listings.
    [[nodiscard]] TreeStats subtree_stats(InodeId inode) const;
    // subtree_stats while the counts are kept; nothing to count otherwise.
    [[nodiscard]] TreeStats kept_subtree_stats(InodeId inode) const;
    void count_in(const TreeStats& added);
    void count_out(const TreeStats& removed);
    // Drops the listing the folder is bound to when it is the folder's draft.
    void drop_draft_of(InodeId folder) const;
    // Forgets the drafts whose folder is bound to another listing now, or whose listing went.
    void keep_only_bound_drafts() const;
    [[nodiscard]] InodeId make_inode();
    // A new empty folder linked under `name` in `parent`, a folder the caller found.
    InodeId create_folder_in(InodeId parent, std::string_view name);

    // Mutable only for hash_changed_listings, which const readers call.
    mutable NodeMap nodes_;
    mutable InodeMap inodes_;
    mutable std::unordered_set<Hash> pending_nodes_;
    mutable std::unordered_set<InodeId> pending_inodes_;
    // The canonical bytes of the pending listings hashed here, which the next delta writes
    // them from; a listing that leaves the pending nodes takes its bytes along.
    mutable std::unordered_map<Hash, std::vector<std::uint8_t>> pending_listing_bytes_;
    // The folders changed since their listing was last hashed, each with its new listing (a
    // Folder); its binding in inodes_ is stale until the listing is hashed.
    mutable std::unordered_map<InodeId, FatNode> unhashed_listings_;
    // The drafts, each with its folder. Forgetting one is always safe (the folder's next
    // change copies it), so a snapshot of a const table forgets them.
    mutable std::unordered_map<Hash, InodeId> draft_folders_;
    // What the root reaches, while the changes since the last count kept it.
    mutable std::optional<TreeStats> kept_stats_;
    // What the root reaches with its paths, while the changes since the last walk kept it.
    mutable std::optional<FilePathMap> kept_paths_;
    InodeId root_;
    u128 next_inode_ = 0;
    bool case_insensitive_ = false;
};

// A table holding only the root folder, inode 1, both marked pending; the next inode is 2.
[[nodiscard]] FileTable new_file_table();

}  // namespace velmora::state
