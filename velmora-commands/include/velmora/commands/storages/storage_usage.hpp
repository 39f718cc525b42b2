#pragma once
// storage_usage ("spazio_supporti"): every storage an active disk of the local or the cloud
// space lives on, each once, with its free bytes (engine::space_usage): the local space's rows,
// then the cloud space's rows whose ids are new. Signed out, or while the session is locked, it
// answers "Non autenticato."; a catalog that does not load answers its display text.
//
// The answer is kept in AppState::usage_cache and given again while it is at most 59 whole
// seconds old (on AppState::usage_clock) and the session still holds the very spaces it was taken
// from: a sign-out, a lock, a sign-in or any change of the cloud link makes it stale, and sign-out
// and the locks empty it. The session mutex is held only while the two spaces are taken; the
// quotas are asked after it is released, so a slow storage holds no other command up. A failed
// computation leaves the cache as it was.

#include <expected>
#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/records/storage_records.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<std::vector<StorageFreeSpace>, std::string>> storage_usage(
    app::AppState& state);

}  // namespace velmora::commands
