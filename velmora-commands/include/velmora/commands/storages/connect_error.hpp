#pragma once
// connect_error_text: the failure of a provider connection whose token answer is no JSON the
// reader takes (cp-client/json_reader.hpp), as the storage error of kind Backend that carries
// the reader's message, shown "backend: {message}". The reader's messages never hold a value
// of the answer, so no token reaches the text. Pure.

#include <velmora/cp-client/json_error.hpp>
#include <velmora/storage/storage_error.hpp>

namespace velmora::commands {

[[nodiscard]] storage::StorageError connect_error_text(const cp_client::JsonError& error);

}  // namespace velmora::commands
