#pragma once
// The keys that may go into an S3 request path. The key is percent-encoded into the path
// after the bucket, but HTTP clients and servers still resolve "." and ".." segments, and an
// empty key would name the bucket itself (a DELETE of it removes the bucket). So a key is
// refused when it is empty, has a "." or ".." segment, or holds "?", "#" or a control
// character; the answer is a Backend error naming the key, or nothing when it may be used.

#include <optional>
#include <string_view>
#include <velmora/storage/storage_error.hpp>

namespace velmora::s3 {

[[nodiscard]] std::optional<storage::StorageError> refuse_object_key(std::string_view key);

}  // namespace velmora::s3
