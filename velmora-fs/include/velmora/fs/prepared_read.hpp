#pragma once
// prepare_read: how a read from the drive is answered, decided under the FsState lock without
// waiting for any storage. Content held in memory (loaded, discarded, or the tail of streamed
// content) is served at once; a read of streamed content's pieces handed to the engine goes
// through fs_read, which waits for them to be kept. An
// ordinary file whose content lies in the disk gets a read plan of the chunks that overlap the
// range, which the caller runs with engine::execute_read_plan after releasing the lock, so its
// downloads hold up no other file operation. A handle on a kept version is read with fs_read
// under the lock.

#include <cstdint>
#include <variant>
#include <vector>
#include <velmora/engine/read_plan.hpp>
#include <velmora/fs/fs_error.hpp>
#include <velmora/fs/fs_state.hpp>

namespace velmora::fs {

struct Served {
    std::vector<std::uint8_t> bytes;
};
struct ThroughLayer {};

// Served, Plan (the engine's read plan), ThroughLayer (run fs_read), Failed.
using PreparedRead = std::variant<Served, engine::ReadPlan, ThroughLayer, FsError>;

// The range is clipped to the file's size: from at or past the end nothing is served. A plan
// also lists the chunks to load ahead that start in `ahead` (engine::ReadAhead gives it). Failed
// with InvalidHandle for an unknown id, with Core when the plan cannot be made.
[[nodiscard]] PreparedRead prepare_read(const FsState& fs, std::uint64_t id, std::uint64_t offset,
                                        std::uint64_t length, engine::AheadRange ahead = {});

}  // namespace velmora::fs
