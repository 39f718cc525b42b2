#pragma once
// Resolving the back-end id recorded in a placement to one of the back ends registered for a
// disk. An exact id wins; otherwise, for the provider kinds whose account id can change
// ("gdrive", "dropbox", "onedrive": the text before the first ":"), the one registered back end
// of the same kind stands in. Two registered back ends of that kind make the id unresolvable.
//
// Lines go to storage_diag_sink with ids passed through redact_for_log:
//   "router: ripiego — la placement dice «R», il backend registrato e' «B» (credenziale
//    ruotata, FIX-41)" at every fallback resolution (resolve_backend_with_fallback only);
//   "router: piu' backend di tipo «K»: l'id «R» della placement non e' risolvibile" when
//    the kind is ambiguous.
//
// The registry is the ordered list of the disk's back ends, borrowed for the call. Pure apart
// from the lines; callable from any thread.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <velmora/storage/storage_backend.hpp>

namespace velmora::storage {

using BackendRegistry = std::span<const std::shared_ptr<StorageBackend>>;

// The kind fallback alone: the one registered back end of R's kind, or null.
[[nodiscard]] std::shared_ptr<StorageBackend> match_backend_by_kind(BackendRegistry registry,
                                                                    std::string_view recorded_id);

// The back end that holds fragments recorded under R, or null.
[[nodiscard]] std::shared_ptr<StorageBackend> resolve_backend_with_fallback(
    BackendRegistry registry, std::string_view recorded_id);

// The id that should replace R in stored placements: none when R is registered exactly or
// nothing matches, else the id of the back end the kind fallback picks.
[[nodiscard]] std::optional<std::string> registered_backend_id(BackendRegistry registry,
                                                               std::string_view recorded_id);

}  // namespace velmora::storage
