#include <velmora/app/storage_failure_text.hpp>

namespace velmora::app {

std::string storage_failure_text(const storage::StorageError& error) {
    if (error.kind == storage::StorageErrorKind::Backend) return error.detail;
    return error.message();
}

}  // namespace velmora::app
