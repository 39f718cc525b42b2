/*
 * Builds a full disk state and a journal delta from small numeric seeds, so equal arguments give
 * equal values and a differing field can be traced to its seed. The two sample functions assemble
 * the records from the hash, placement and summary helpers above them, and take file nodes from
 * table_fixtures.hpp. The full state is shaped for encoding, not for walking its tree: with small
 * counts its inodes point at hashes from 0x80 up, while its nodes sit under 0xF0 and under 1, 2
 * and so on.
 */
#pragma once
// Disk states and journal entries with every field filled, for the encoding tests.

#include <cstdint>
#include <string>
#include <velmora/state/disk_state.hpp>
#include <velmora/state/state_delta.hpp>

#include "table_fixtures.hpp"

namespace velmora::state::testing {

inline Hash hash_of(std::uint8_t seed) {
    Hash hash;
    hash.bytes.fill(seed);
    return hash;
}

// Three fragments on two back ends; only the second has a provider locator.
inline storage::PlacementEntry placement_entry(std::uint8_t seed) {
    storage::PlacementEntry entry{.ec = {2, 1}, .ct_len = 1000u + seed, .fragments = {}};
    for (std::uint16_t index = 0; index < 3; ++index) {
        // Seed 0x81 gives fragment hashes filled with 0x81, 0x82 and 0x83, next to a ct_len of
        // 1129; the cast wraps sums above 255.
        entry.fragments.push_back(storage::FragmentLoc{
            .index = index,
            .backend = index == 1 ? "gdrive:byo" : "local",
            .object_key = "disks/00/obj/" + std::to_string(seed) + "-" + std::to_string(index),
            .frag_hash = hash_of(static_cast<std::uint8_t>(seed + index)),
            .locator = index == 1 ? std::optional<std::string>("id-" + std::to_string(seed))
                                  : std::nullopt});
    }
    return entry;
}

// The number beside each list is independent of its length: 4 beside two paths, 0 beside one, 1
// beside two. The two renames cover both values of the flag.
inline VersionSummary summary_with(std::string path) {
    return VersionSummary{.added = {{path, path + "2"}, 4},
                          .modified = {{"m"}, 0},
                          .deleted = {},
                          .renamed = {{{"old", path, true}, {"x", "y", false}}, 1}};
}

// Every list holds several elements; every map keyed by Hash or InodeId holds
// `map_entries` entries (folders, ordered maps, always hold two).
inline DiskState sample_disk_state(int map_entries) {
    DiskState state;
    state.fat.root = InodeId::root();
    state.fat.last_inode = 2 + map_entries;
    state.fat.nodes.emplace(hash_of(0xF0),
                            Folder{{{"b", DirEntry{InodeId::from_number(3), EntryKind::File}},
                                    {"a", DirEntry{InodeId::from_number(2), EntryKind::Folder}}}});
    // Starts at 1 because the folder is already the first node: map_entries 3 adds files 1 and 2,
    // sized 100 and 200, with only the second complete. Keys stay distinct up to 240 entries; one
    // more would reach the folder's 0xF0.
    for (int i = 1; i < map_entries; ++i) {
        const auto seed = static_cast<std::uint8_t>(i);
        state.fat.nodes.emplace(hash_of(seed), file_node({seed, 0x40}, 100u * i, i % 2 == 0));
    }
    for (int i = 0; i < map_entries; ++i) {
        const auto seed = static_cast<std::uint8_t>(0x80 + i);
        state.fat.inodes.emplace(InodeId::from_number(1 + i), hash_of(seed));
        state.placement.emplace(hash_of(seed), placement_entry(seed));
        state.inode_versions.emplace(
            InodeId::from_number(2 + i),
            std::vector<FileVersion>{{hash_of(seed), 10u + i}, {hash_of(0xF0), 20u + i}});
    }
    state.trash = {TrashEntry{1, "a/b", EntryKind::File, InodeId::from_number(4), 50},
                   TrashEntry{7, "c", EntryKind::Folder, InodeId::from_number(5), 60}};
    // Must follow the loop that fills the inodes, since each snapshot takes them as they stand
    // here. Sequence numbers 1 and 2 leave 3 for next_snapshot_seq.
    for (std::uint64_t seq = 1; seq <= 2; ++seq) {
        SnapshotRecord record{.snapshot = {.digest = hash_of(static_cast<std::uint8_t>(seq)),
                                           .root = InodeId::root(),
                                           .inodes = state.fat.inodes},
                              .label = "snap " + std::to_string(seq),
                              .created_at = 1000 + seq,
                              .automatic = seq == 2,
                              .seq = seq,
                              .summary = summary_with("s" + std::to_string(seq))};
        state.snapshots.push_back(std::move(record));
    }
    state.last_change = summary_with("last");
    state.chunk_keys_masked = true;
    state.next_snapshot_seq = 3;
    state.size_history = {SizePoint{100, 4096, 1, "manual", "snap 1"},
                          SizePoint{200, 8192, 0, "auto", ""}};
    return state;
}

// Unlike the full sample, the links here resolve: the root points at hash 2, whose folder names
// inode 6, which points at the file under hash 1.
inline StateDelta sample_state_delta() {
    return StateDelta{
        .fat = {.nodes = {{hash_of(1), file_node({1, 2}, 300, false)},
                          {hash_of(2),
                           Folder{{{"n", DirEntry{InodeId::from_number(6), EntryKind::File}}}}}},
                .inodes = {{InodeId::from_number(6), hash_of(1)}, {InodeId::root(), hash_of(2)}},
                .root = InodeId::root(),
                .last_inode = 6},
        .placement_added = {{hash_of(0x81), placement_entry(0x81)},
                            {hash_of(0x82), placement_entry(0x82)}},
        .trash = {TrashEntry{3, "gone", EntryKind::File, InodeId::from_number(5), 70}}};
}

}  // namespace velmora::state::testing
