#pragma once
// How the page is told of a storage's failure. storage_refusal_error: the user error
// (user_error.hpp) for a refusal that the storage's back end recognised (storage_refusal.hpp),
// in the user's words and without the lower layers' prefixes: one key per refusal
// ("err.storage.credenziali", "err.storage.credenziali_webdav", "err.storage.bucket_assente",
// "err.storage.cartella_assente", "err.storage.permesso", "err.storage.object_lock",
// "err.storage.conservato", "err.storage.non_raggiungibile", "err.storage.http"), or, for a failed trial of the storage
// that its back end did not classify, "err.storage.prova" with the error's own text as
// `errore`; nothing without a refusal. storage_failure_text, for a failed upload: that user
// error; for a server's answer of no known meaning "err.storage.scrittura" (the back end logged
// the answer itself); else the error's display text. Pure.

#include <optional>
#include <string>
#include <velmora/storage/storage_error.hpp>

namespace velmora::app {

[[nodiscard]] std::optional<std::string> storage_refusal_error(const storage::StorageError& error);

[[nodiscard]] std::string storage_failure_text(const storage::StorageError& error);

}  // namespace velmora::app
