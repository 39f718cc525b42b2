#include "s3_error.hpp"

#include <fmt/format.h>

#include <velmora/storage/body_excerpt.hpp>
#include <velmora/storage/storage_error_from_http.hpp>

namespace velmora::s3 {

storage::StorageError storage_error_from_s3(const storage::HttpError& error) {
    // A body broken off while it arrives is a transfer failure too, as for the other kinds
    // that mean the store was out of reach.
    if (error.kind == storage::HttpErrorKind::Body) return storage::StorageError::offline();
    return storage::storage_error_from_http(error);
}

storage::StorageError refused_status_error(const storage::HttpResponse& response) {
    return storage::StorageError::backend(fmt::format("Got HTTP {} with content '{}'",
                                                      response.status,
                                                      storage::body_excerpt(response.body_text())));
}

}  // namespace velmora::s3
