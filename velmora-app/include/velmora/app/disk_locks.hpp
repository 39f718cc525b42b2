#pragma once
// The per-disk locks that keep two commands from working on one disk at once: one AsyncMutex
// per (canonical space, disk name), made on first use and kept for the run. The table's mutex
// is held only for the look-up; the caller awaits the returned lock afterwards, holding no other
// lock (the session mutex is released before).

#include <memory>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/app/async_mutex.hpp>

namespace velmora::app {

[[nodiscard]] std::shared_ptr<AsyncMutex> open_named_disk(AppState& state, std::string_view space,
                                                          std::string_view name);

}  // namespace velmora::app
