#pragma once
// The text the page shows for a storage's refusal on a disk card: the storage's own sentence,
// without the "backend: " with which the error's display text names its kind.

#include <string>
#include <velmora/storage/storage_error.hpp>

namespace velmora::app {

[[nodiscard]] std::string storage_failure_text(const storage::StorageError& error);

}  // namespace velmora::app
