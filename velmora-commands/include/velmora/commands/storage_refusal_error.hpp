#pragma once
// storage_refusal_error: the user error (app/user_error.hpp) with which a command shows a
// storage of the user's own refusing, in the user's words and without the lower layers'
// prefixes: for a CoreError Storage whose StorageError carries a StorageRefusal, one key per
// refusal ("err.storage.credenziali", "err.storage.bucket_assente",
// "err.storage.cartella_assente", "err.storage.permesso", "err.storage.object_lock",
// "err.storage.conservato", "err.storage.non_raggiungibile", "err.storage.http"), or, for a
// failed trial of the storage that its back end did not classify, "err.storage.prova" with the
// storage error's own text as `errore` ("backend: " left out). Nothing for any other error.
// storage_failure_text: that user error, or the error's display text when it is none. Pure.

#include <optional>
#include <string>
#include <velmora/state/core_error.hpp>

namespace velmora::commands {

[[nodiscard]] std::optional<std::string> storage_refusal_error(const state::CoreError& error);

[[nodiscard]] std::string storage_failure_text(const state::CoreError& error);

}  // namespace velmora::commands
