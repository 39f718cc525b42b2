#pragma once
// try_backend: whether a back end can keep a disk's objects, tried as the disk will use it
// before anything of the disk is stored: a small object of random bytes is put under `key`,
// read back, compared and removed. The key must be one nothing else uses (under a new disk's
// own prefix): whatever it held is replaced, then removed.
//
// A failure is the first failing step's StorageError with its kind unchanged, so an unreachable
// store is still Offline. One its back end did not classify is marked as the trial's own
// (TrialFailed, or Unreachable when Offline), so each failure carries a refusal. Bytes read back
// that differ fail with Backend "lo storage ha restituito dati diversi da quelli scritti"
// (TrialFailed). After a put that succeeded the object is removed whatever came next; a removal
// that Object Lock refuses (Retained) is no failure: the object stays under its prefix, for
// whoever removes that prefix. A failure writes one diagnostic line (storage_diag_sink.hpp)
// with the back end's id and the error's text, passed through redact_for_log.
//
// Runs in the caller's task; the back end and the key must outlive it.

#include <string_view>
#include <velmora/storage/result.hpp>
#include <velmora/storage/storage_backend.hpp>
#include <velmora/types/task.hpp>

namespace velmora::storage {

[[nodiscard]] Task<Result<void>> try_backend(StorageBackend& backend, std::string_view key);

}  // namespace velmora::storage
