#pragma once
// BackendFactory: how a storage space turns the stored description of one of its storages into
// a live back end. The space holds one (or none); the back ends of its disks are opened through
// it (space_backends.hpp), and BackendOpener (backend_opener.hpp) is the one the application
// gives every space.
//
// `account` numbers the distinct descriptions of one kind without a linked-account text
// (storage::linked_account) within the list being opened, from 1 (the second such Google Drive
// account of a disk's list is 2), so two accounts of one provider get different back-end ids;
// a description with that text is named by it and gets 0. A factory answers the back end or the
// StorageError that kept it from being built; it must be safe to call from any thread.

#include <functional>
#include <memory>
#include <velmora/storage/backend_config.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/storage/storage_backend.hpp>

namespace velmora::state {

using BackendFactory = std::function<storage::Result<std::shared_ptr<storage::StorageBackend>>(
    const storage::BackendConfig& config, unsigned account)>;

}  // namespace velmora::state
