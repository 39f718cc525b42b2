#pragma once
// The answer of the update check (UpdateNotice, account_records.hpp) and how it is decided.
//
// update_up_to_date is the notice with nothing to do: "aggiornata" and three empty texts.
// serialize_update_notice writes a notice as its compact JSON text, its four keys in order.
//
// decide_update_notice takes the service's answer and the postponed version, against the
// running version app::kVersion: a blank "ultima" or "url" gives "aggiornata"; a non-blank
// "minima" above the running version gives "obbligatoria" whatever else holds; otherwise a
// running version at or above "ultima", or a postponed version at or above it, gives
// "aggiornata", and anything else "disponibile". The two announcing notices carry "ultima",
// "url" and "nota" exactly as received.
//
// Pure; any thread.

#include <string>
#include <string_view>
#include <velmora/commands/records/account_records.hpp>
#include <velmora/cp-client/update_check.hpp>

namespace velmora::commands {

[[nodiscard]] UpdateNotice update_up_to_date();

[[nodiscard]] std::string serialize_update_notice(const UpdateNotice& notice);

[[nodiscard]] UpdateNotice decide_update_notice(const cp_client::VersioneResp& answer,
                                                std::string_view postponed);

}  // namespace velmora::commands
