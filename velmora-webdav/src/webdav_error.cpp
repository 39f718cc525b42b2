#include "webdav_error.hpp"

namespace velmora::webdav {

storage::StorageError webdav_error_from_http(const storage::HttpError& error) {
    if (error.kind == storage::HttpErrorKind::Connect ||
        error.kind == storage::HttpErrorKind::Timeout) {
        return storage::StorageError::unreachable();
    }
    return storage::StorageError::backend(error.text);
}

}  // namespace velmora::webdav
