#include <velmora/storage/storage_error_from_http.hpp>

namespace velmora::storage {

StorageError storage_error_from_http(const HttpError& error) {
    switch (error.kind) {
        case HttpErrorKind::Timeout:
        case HttpErrorKind::Connect:
        case HttpErrorKind::Send:
            return StorageError::offline();
        default:
            return StorageError::backend(error.text);
    }
}

}  // namespace velmora::storage
