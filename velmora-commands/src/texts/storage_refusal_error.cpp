/*
 * Gets the refusal text of an error that carries a StorageError; storage_failure_text falls back
 * to the error's own message when there is no such text.
 */
#include <velmora/app/storage_failure_text.hpp>
#include <velmora/commands/texts/storage_refusal_error.hpp>

namespace velmora::commands {

std::optional<std::string> storage_refusal_error(const state::CoreError& error) {
    const auto* storage = error.payload_if<storage::StorageError>();
    if (storage == nullptr) return std::nullopt;
    return app::storage_refusal_error(*storage);
}

std::string storage_failure_text(const state::CoreError& error) {
    return storage_refusal_error(error).value_or(error.message());
}

}  // namespace velmora::commands
