/*
 * Wraps a JSON client error's message as a storage error of the backend kind.
 */
#include <velmora/commands/storages/connect_error.hpp>

namespace velmora::commands {

storage::StorageError connect_error_text(const cp_client::JsonError& error) {
    return storage::StorageError::backend(error.message);
}

}  // namespace velmora::commands
