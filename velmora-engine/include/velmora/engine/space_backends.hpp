#pragma once
// The back ends of a space's disks, opened from their stored descriptions through the space's
// back-end factory (backend_factory.hpp). A disk that lists no back ends lives on the space's
// default back end, which needs no factory.
//
// Each list is opened in order, one description after the other; a back end whose id is
// already in the result is not added again. Provider accounts without a linked-account text
// are numbered per kind across everything one call opens, so while a disk moves, a destination
// account other than the disk's own gets an id of its own; an account with one is named by it
// (backend_factory.hpp). The first failure ends the call and releases what it opened.
//
// Failures: BackendFactoryMissing when descriptions meet a space without a factory (for
// resolve_backend_spec_list and resolve_backend_specs also an empty list); Storage carrying the
// factory's error. Nothing is sent on the network; any thread may call these.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>
#include <velmora/engine/space.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/disk_entry.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/backend_config.hpp>
#include <velmora/storage/fragment_transfer.hpp>

namespace velmora::engine {

[[nodiscard]] std::expected<state::BackendList, state::CoreError> resolve_backend_spec_list(
    const Space& space, std::span<const storage::BackendConfig> specs);

// The entry's own list, as resolve_backend_spec_list opens it.
[[nodiscard]] std::expected<state::BackendList, state::CoreError> resolve_backend_specs(
    const Space& space, const state::DiskEntry& entry);

// The entry's own list, or the default back end alone when it lists none.
[[nodiscard]] std::expected<state::BackendList, state::CoreError> disk_backends(
    const Space& space, const state::DiskEntry& entry);

struct DiskBackendSet {
    // The disk's own back ends (as disk_backends gives them), then those of a pending move's
    // destination that are not among them: everything that may hold the disk's fragments.
    state::BackendList backends;
    // The destination's back ends, the same objects as in `backends`, in the destination's
    // order (the default back end for an empty destination); empty without a pending move.
    state::BackendList move_target;
};

[[nodiscard]] std::expected<DiskBackendSet, state::CoreError> disk_backends_with_move_target(
    const Space& space, const state::DiskEntry& entry);

// The back ends chunks are written through, in the descriptions' order (fragments are spread
// by position), with the redundancy to write them at: what put_chunk_fragments and
// OpenDisk::backend_override take.
using BackendSet = storage::UploadTarget;

// The listed back ends, or the default back end alone for an empty list (no factory needed),
// with data and parity carried through unchanged.
[[nodiscard]] std::expected<BackendSet, state::CoreError> resolve_backend_set(
    const Space& space, std::span<const storage::BackendConfig> specs, std::uint8_t data,
    std::uint8_t parity);

// The id of the back end the factory builds from `config`; the back end itself is released,
// so each call builds it anew.
[[nodiscard]] std::expected<std::string, state::CoreError> attach_backend(
    const Space& space, const storage::BackendConfig& config);

// The id of the space's default back end.
[[nodiscard]] std::string backend_id(const Space& space);

// The ids of the back ends disk_backends opens for the entry, in its order.
[[nodiscard]] std::expected<std::vector<std::string>, state::CoreError> space_backend_ids(
    const Space& space, const state::DiskEntry& entry);

}  // namespace velmora::engine
