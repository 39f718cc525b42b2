#pragma once
// The error strings with which commands answer the page for a failure of the disk engine and
// for local data that do not read (see velmora/app/user_error.hpp for the forms).
//
// command_error_text answers the refusal of a storage of the user's own in its own words
// (storage_refusal_error.hpp); otherwise it looks at the display text of the CoreError and
// answers, the first that matches deciding:
//   - it names the unreachable account service: a plain text asking to check the connection;
//   - it names a data-format failure: a plain text saying the disk was written by a newer
//     program ("più recente" in the text) or is in a format no longer read;
//   - otherwise: session_expired_error of the text ("err.sessione.scaduta" while the account
//     session has expired, else the system form).
// data_format_error_text turns the failure of opening the local data (account record and
// catalog) into the plain text for an installation written by a newer program when it names a
// data-format failure, and leaves any other text as it is.
//
// Both read the process-wide session-expired flag at most, and change nothing.

#include <string>
#include <string_view>
#include <velmora/state/core_error.hpp>

namespace velmora::commands {

[[nodiscard]] std::string command_error_text(const state::CoreError& error);

[[nodiscard]] std::string data_format_error_text(std::string_view text);

}  // namespace velmora::commands
