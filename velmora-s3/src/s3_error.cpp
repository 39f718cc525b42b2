#include "s3_error.hpp"

#include <fmt/format.h>

#include <velmora/storage/body_excerpt.hpp>
#include <velmora/storage/log_redaction.hpp>
#include <velmora/storage/storage_diag_sink.hpp>
#include <velmora/storage/storage_error_from_http.hpp>

#include "s3_error_body.hpp"

namespace velmora::s3 {

namespace {

using storage::StorageError;
using storage::StorageRefusal;

// Stores write "Object Lock", "ObjectLock" or "object lock": blanks and case are set aside.
bool names_object_lock(std::string_view message) {
    std::string folded;
    for (const char c : message) {
        if (c == ' ') continue;
        folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    return folded.contains("objectlock");
}

StorageError classified(std::uint16_t status, const S3ErrorBody& answer) {
    if (status == 403) {
        if (answer.code == "InvalidAccessKeyId" || answer.code == "SignatureDoesNotMatch") {
            return StorageError::refused(
                StorageRefusal::Credentials,
                "chiavi di accesso S3 rifiutate: controlla access key e secret");
        }
        if (answer.code == "AccessDenied" && names_object_lock(answer.message)) {
            return StorageError::refused(
                StorageRefusal::Retained,
                "l'oggetto è protetto da Object Lock fino alla sua data di conservazione");
        }
        return StorageError::refused(StorageRefusal::Permission,
                                     "l'account S3 non ha il permesso per questa operazione");
    }
    if (status == 404 && answer.code == "NoSuchBucket") {
        return StorageError::refused(StorageRefusal::BucketMissing, "il bucket S3 non esiste");
    }
    if (status == 400 && answer.code == "InvalidRequest" && names_object_lock(answer.message)) {
        return StorageError::refused(StorageRefusal::ObjectLockMissing,
                                     "il bucket S3 non ha Object Lock attivo");
    }
    std::string text = fmt::format("lo storage S3 ha risposto HTTP {}", status);
    if (!answer.code.empty()) text += fmt::format(" ({})", storage::body_excerpt(answer.code));
    return StorageError::backend(std::move(text));
}

}  // namespace

StorageError storage_error_from_s3(const storage::HttpError& error) {
    // A body broken off while it arrives is a transfer failure too, as for the other kinds
    // that mean the store was out of reach.
    if (error.kind == storage::HttpErrorKind::Body) return StorageError::unreachable();
    StorageError converted = storage::storage_error_from_http(error);
    if (converted.kind == storage::StorageErrorKind::Offline) return StorageError::unreachable();
    return converted;
}

StorageError refused_status_error(const storage::HttpResponse& response) {
    const S3ErrorBody answer = read_s3_error_body(response.body_text());
    storage::diag_sink_emit(storage::redact_for_log(
        fmt::format("s3: HTTP {} {}: {}", response.status, storage::body_excerpt(answer.code),
                    storage::body_excerpt(answer.message))));
    return classified(response.status, answer);
}

}  // namespace velmora::s3
