#pragma once
// storage_refusal_error: the user error with which a command shows a storage of the user's own
// refusing (app/storage_failure_text.hpp), for a CoreError Storage whose StorageError carries a
// StorageRefusal; nothing for any other error. storage_failure_text: that user error, or the
// error's display text when it is none. Pure.

#include <optional>
#include <string>
#include <velmora/state/core_error.hpp>

namespace velmora::commands {

[[nodiscard]] std::optional<std::string> storage_refusal_error(const state::CoreError& error);

[[nodiscard]] std::string storage_failure_text(const state::CoreError& error);

}  // namespace velmora::commands
