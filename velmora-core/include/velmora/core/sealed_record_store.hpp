#pragma once
// Writing a sealed disk state to its record store, and the whole commit of a disk around it.
//
// store_sealed_record writes a journal delta with put and a full state with put (or
// put_checkpoint for a save point), then, after a full state, removes the journal entries it
// supersedes. A failed removal is not reported: the entries left behind belong to an older
// generation and no longer open (disk_state_sealing.hpp), and the next full state tries the
// removal again. Offline answers Offline; any other storage error Failed with its text. It
// never retries and leaves the outcome unchanged; nothing to store answers Stored at once.
//
// block_on_store_sealed_record is the same store for callers outside any task runtime: it runs
// on a private io_context on the calling thread, which sleeps while the store waits and wakes
// for each of its completions.
//
// commit_disk_state seals (disk_commit.hpp), stores and records the answer, all inside the
// calling task; the caller holds the disk's lock throughout, and the outcome stays alive
// until the store has answered. save_disk_state is its full-state form, the one every save
// outside the mount's periodic tick uses.

#include <expected>
#include <velmora/core/core_error.hpp>
#include <velmora/core/disk_commit.hpp>
#include <velmora/core/open_disk.hpp>
#include <velmora/core/seal_outcome.hpp>
#include <velmora/types/task.hpp>

namespace velmora::core {

[[nodiscard]] Task<StoreResult> store_sealed_record(const SealOutcome& outcome);

// Never call it from a thread that runs a task runtime: that runtime would stall meanwhile.
[[nodiscard]] StoreResult block_on_store_sealed_record(const SealOutcome& outcome);

// Success when nothing had to be stored or the outcome was stored or kept locally; the error
// of commit_change otherwise.
[[nodiscard]] Task<std::expected<void, CoreError>> commit_disk_state(OpenDisk& disk,
                                                                     CommitMode mode);

// commit_disk_state with FullState: the whole state (never a journal delta) when anything is
// pending, nothing otherwise.
[[nodiscard]] Task<std::expected<void, CoreError>> save_disk_state(OpenDisk& disk);

}  // namespace velmora::core
