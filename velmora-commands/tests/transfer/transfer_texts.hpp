/*
 * Builds two shapes of expected error string, a keyed one with parameters and an Italian sentence,
 * and a bare fault.
 */
#pragma once
// The error strings the transfer commands' tests expect, spelled out byte by byte.

#include <string>
#include <utility>
#include <vector>

namespace velmora::commands::testing {

inline std::string user_error_text(const std::string& key,
                                   const std::vector<std::pair<std::string, std::string>>& params,
                                   const std::string& italian) {
    std::string text = "\x01I18N\x01" + key;
    // Key "k", parameter n=2 and sentence "T" give \x01I18N\x01k\x01n=2\x01T; without parameters
    // the sentence directly follows the key.
    for (const auto& [name, value] : params) text += "\x01" + name + "=" + value;
    return text + "\x01" + italian;
}

inline std::string system_error_text(const std::string& fault) {
    return "\x01SYS\x01" + fault;
}

inline const std::string kSessionExpired =
    user_error_text("err.sessione.scaduta", {}, "La sessione è scaduta. Rifai l'accesso.");

}  // namespace velmora::commands::testing
