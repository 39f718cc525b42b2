#pragma once
// The object keys a disk has stored under one prefix across its back ends: each back end is
// listed in turn, in the caller's task, and the lists are joined in back-end order (a key kept
// on two back ends appears twice; nothing is sorted or filtered). The first failing listing
// ends the call with its error and no keys. The handles and the prefix are borrowed until the
// task completes.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/storage/result.hpp>
#include <velmora/storage/storage_backend.hpp>
#include <velmora/types/task.hpp>

namespace velmora::state {

[[nodiscard]] Task<storage::Result<std::vector<std::string>>> list_backend_objects(
    std::span<const std::shared_ptr<storage::StorageBackend>> backends, std::string_view prefix);

}  // namespace velmora::state
