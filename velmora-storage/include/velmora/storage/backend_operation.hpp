#pragma once
// BackendOperation: the asynchronous operations of StorageBackend, one value each, for the
// wrappers that count or fault calls per operation. A wrapper sees the operation its caller
// called: a put_returning_id is PutReturningId even when the wrapped back end runs put for it.

#include <cstddef>
#include <cstdint>

namespace velmora::storage {

enum class BackendOperation : std::uint8_t {
    Put,
    PutReturningId,
    Get,
    GetWithHint,
    Remove,
    Quota,
    List,
    RemovePrefix,
    RemovePrefixSecure,
};

inline constexpr std::size_t kBackendOperationCount = 9;

}  // namespace velmora::storage
