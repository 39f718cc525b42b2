/*
 * Chooses the control plane's base address: the configured override, trimmed, if it may carry
 * credentials, else the built-in one.
 */
#include <velmora/app/shell_lines.hpp>
#include <velmora/commands/account_service/control_plane_url.hpp>
#include <velmora/commands/cp_url_settings.hpp>
#include <velmora/state/utf8_text.hpp>
#include <velmora/storage/credential_transport.hpp>

namespace velmora::commands {

std::string control_plane_url(const app::Config& config) {
    if (!config.cp_url_override) return std::string(kBuiltInCpUrl);
    const std::string_view wanted = state::trim_white_space(*config.cp_url_override);
    // An override of nothing but white space counts as unset and leaves no log line, unlike a
    // refused one.
    if (wanted.empty()) return std::string(kBuiltInCpUrl);
    if (storage::may_carry_credentials(wanted)) return std::string(wanted);
    app::shell_log(
        "cp_url_override rifiutato: non è https:// né http:// verso questo computer, si usa "
        "l'indirizzo predefinito");
    return std::string(kBuiltInCpUrl);
}

}  // namespace velmora::commands
