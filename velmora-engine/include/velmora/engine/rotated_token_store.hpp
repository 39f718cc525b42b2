#pragma once
// Keeping the refresh tokens that providers rotate: the new token takes the old one's place
// in the space's sealed catalog, so the account still opens after a restart (the old token no
// longer does).
//
// replace_backend_config: one read-modify-write of the catalog under the space's catalog lock
// (update_disk_catalog): every description equal to `replaced`, in the disks' lists and in
// the destinations of pending moves, becomes `replacement`; nothing else changes. Failures
// are update_disk_catalog's, and nothing is written then.
//
// set_space_backend_opener: makes `opener` the space's back-end factory, its rotations written
// into the space's catalog by replace_backend_config (whatever on_refresh_token_rotated it
// had is replaced). The refresh waits for that write. A write that fails, or a rotation after
// the space is gone, is a diagnostic line without the token; the back end goes on with the
// new token for as long as it lives. Called while the space is built, like the set_space_*
// functions; the opener holds the space weakly.

#include <expected>
#include <memory>
#include <velmora/engine/space.hpp>
#include <velmora/state/backend_opener.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/space_records.hpp>
#include <velmora/storage/backend_config.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

[[nodiscard]] Task<std::expected<void, state::CoreError>> replace_backend_config(
    state::SpaceRecords space, storage::BackendConfig replaced, storage::BackendConfig replacement);

void set_space_backend_opener(const std::shared_ptr<Space>& space, state::BackendOpener opener);

}  // namespace velmora::engine
