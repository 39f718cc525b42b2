/*
 * Words the failures of service calls and wraps them as StorageErrors. The two text functions only
 * format, store_error_text makes a Backend error of a text, and send_failure classifies an error
 * of the HTTP client.
 */
#include <fmt/format.h>

#include <velmora/cp-client/service_failure.hpp>
#include <velmora/storage/http_status.hpp>
#include <velmora/storage/storage_error_from_http.hpp>

namespace velmora::cp_client {

using storage::StorageError;
using storage::StorageErrorKind;

std::string redirect_error_text(std::string_view url) {
    return fmt::format("error following redirect for url ({})", url);
}

std::string status_error_text(std::uint16_t status, std::string_view reason,
                              std::string_view url) {
    // Status 503 with the reason "Busy" gives "HTTP status server error (503 Busy) for url (...)";
    // without a reason, status_text supplies the part in brackets.
    const std::string_view side = status < 500 ? "client" : "server";
    const std::string shown =
        reason.empty() ? storage::status_text(status) : fmt::format("{} {}", status, reason);
    return fmt::format("HTTP status {} error ({}) for url ({})", side, shown, url);
}

StorageError store_error_text(std::string_view text) {
    return StorageError::backend(std::string(text));
}

StorageError send_failure(const storage::HttpError& error, std::string_view url) {
    StorageError classed = storage::storage_error_from_http(error);
    // A kind other than Backend already tells what happened and is kept; only the general kind
    // gets a new text.
    if (classed.kind != StorageErrorKind::Backend) return classed;
    if (error.kind == storage::HttpErrorKind::Build) return StorageError::backend(std::string(kBuilderError));
    return StorageError::backend(fmt::format("error sending request for url ({})", url));
}

}  // namespace velmora::cp_client
