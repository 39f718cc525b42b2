#pragma once
// Result<T>: what every storage operation answers, the value or the StorageError that
// stopped it.

#include <expected>
#include <velmora/storage/storage_error.hpp>

namespace velmora::storage {

template <class T>
using Result = std::expected<T, StorageError>;

}  // namespace velmora::storage
