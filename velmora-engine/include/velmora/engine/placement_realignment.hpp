#pragma once
// Placement realignment: fragments recorded under a back-end id that no registered back end
// reports any more, while the router's same-kind fallback finds exactly one
// (registered_backend_id), get that back end's id, so the placement names its back ends
// exactly again. Only ids change: nothing is read, moved or deleted on a storage.
//
// Each distinct recorded id is resolved once. When anything was rewritten the disk's whole
// state is committed once, whatever the number of fragments, and one line goes to the storage
// diagnostic sink: "placement: riallineati N frammenti («old» -> «new», ...) — ..." or, when
// the commit failed, "placement: riallineamento non salvato (error) — ...". The rewritten ids
// stay in memory either way; a failed commit is retried at the next load. Runs with the disk
// held exclusively, inside the calling task.
//
// A look at a disk that another holder may be writing (a mounted disk, a disk a command works
// on) realigns in memory only: nothing is committed and no line is written.

#include <cstdint>
#include <velmora/state/open_disk.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

enum class Realignment : std::uint8_t { Stored, InMemory };

Task<void> realign_placement(state::OpenDisk& disk, Realignment realignment = Realignment::Stored);

}  // namespace velmora::engine
