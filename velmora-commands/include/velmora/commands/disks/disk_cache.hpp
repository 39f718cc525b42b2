#pragma once
// The commands on a cloud disk's local chunk cache and on what it keeps available offline, each
// naming the disk without a space (always the cloud space):
//
//   cache_stats (name)              the cache's totals (CacheStats), or none for a disk without
//                                   a chunk cache (an ephemeral one);
//   set_offline (name, path,        pinned: the distinct chunks of the files the path covers are
//                pinned)            fetched into the cache where missing and pinned, under the
//                                   running operation "offline" of ("cloud", name), whose
//                                   progress counts chunks; on success one diagnostic line
//                                   "offline: disco={id} file={n}". Not pinned: the pins of
//                                   those files' chunks are taken off. Either way the answer is
//                                   how many files the path covers: "" and "/" every file, else
//                                   the file at the path and every file below it as a folder
//                                   (not those of a sibling whose name merely begins alike).
//                                   A disk without a chunk cache is refused with
//                                   "err.offline.non_cached";
//   unpin_offline (name, path)      the pins of one file's chunks taken off.
//
// Each opens a handle of its own with open_disk_in_space, the in-memory realignment, so that it
// never creates a disk ("disco non trovato" for an unknown name) and never writes the disk's
// state: they run beside a mount of the disk, sharing only its cache folder. They take no disk
// lock. Failures, as plain texts: the opening's text; the engine error's display text (a path
// that names no file when unpinning, a chunk that cannot be fetched when pinning: no log line
// then, and the pins made meanwhile stay). The handle and the operation are released before the
// answer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/commands/records/disk_records.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<std::optional<CacheStats>, std::string>> cache_stats(
    app::AppState& state, std::string name);

[[nodiscard]] Task<std::expected<std::uint64_t, std::string>> set_offline(app::AppState& state,
                                                                          std::string name,
                                                                          std::string path,
                                                                          bool pinned);

[[nodiscard]] Task<std::expected<void, std::string>> unpin_offline(app::AppState& state,
                                                                   std::string name,
                                                                   std::string path);

// The rows "cache_stats" (name), "set_offline" (name, path, pinned), "unpin_offline" (name,
// path).
[[nodiscard]] CommandRow cache_stats_row();
[[nodiscard]] CommandRow set_offline_row();
[[nodiscard]] CommandRow unpin_offline_row();

}  // namespace velmora::commands
