#pragma once
// open_disk_in_space: a freshly opened disk of the cloud space, for the commands on a cloud
// disk's cache and publication. The session mutex is held only to choose the space and take a
// handle of it; the disk is opened after, with no disk lock and no operation registered. It
// never creates a disk: a name without an active entry in the cloud catalog fails with "disco
// non trovato" and writes nothing, so a stale name from the page cannot make an empty disk.
// With Realignment::InMemory the opening writes nothing at all, so a command that works beside a
// mount of the disk with this handle of its own cannot overwrite the mount's newer state.
// Fails with "Non connesso a un account Velmora." without a cloud session, or with the engine
// error's text.

#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/engine/placement_realignment.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/types/task.hpp>

namespace velmora::app {

[[nodiscard]] Task<std::expected<state::OpenDisk, std::string>> open_disk_in_space(
    AppState& state, std::string name,
    engine::Realignment realignment = engine::Realignment::Stored);

}  // namespace velmora::app
