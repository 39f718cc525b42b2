#pragma once
// BlobStoreOperation: the operations of BlobStore, one value each, for fakes that count or fail
// calls per operation. A call is counted as the operation its caller called: put_checkpoint is
// PutCheckpoint even where it runs as put.

#include <cstddef>
#include <cstdint>

namespace velmora::storage {

enum class BlobStoreOperation : std::uint8_t {
    Get,
    Put,
    PutCheckpoint,
    Remove,
    RemovePrefix,
    RemovePrefixSecure,
    History,
    GetAt,
    VersionTag,
};

inline constexpr std::size_t kBlobStoreOperationCount = 9;

}  // namespace velmora::storage
