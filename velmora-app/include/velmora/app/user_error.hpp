#pragma once
// The texts in which commands hand their failures to the page.
//
// A user error is byte 0x01, "I18N", 0x01, the key, then per parameter 0x01, name, "=", value,
// then 0x01 and the Italian text. The page translates the key with the parameters and falls
// back on the Italian text; a name starting with "@" carries a dictionary key. Values and the
// Italian text may quote outside names, so each 0x01 in them becomes a blank and the pieces
// stay where they are.
// A system error is 0x01, "SYS", 0x01 and the text unchanged.
//
// The helpers read the process-wide session-expired flag (storage/session_expiry.hpp) and
// nothing else shared.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>
#include <velmora/desktop/desktop_error.hpp>

namespace velmora::app {

struct ErrorParameter {
    std::string_view name;
    std::string_view value;
};

[[nodiscard]] std::string i18n_error(std::string_view key,
                                     std::span<const ErrorParameter> parameters,
                                     std::string_view italian);

[[nodiscard]] std::string system_error(std::string_view text);

// Whether the text is a user error, as i18n_error builds it.
[[nodiscard]] bool is_user_error(std::string_view text);

// "err.sessione.scaduta" while the account session has expired, else the system form of the text.
[[nodiscard]] std::string session_expired_error(std::string_view text);
[[nodiscard]] std::string session_expired_error(const desktop::DesktopError& error);

// "err.copia_in_corso.punto" when the text says a copy is still running, else as above.
[[nodiscard]] std::string copy_in_progress_error(std::string_view text);

// The disk cannot be locked or closed while files are open: lists up to five of `open_paths`
// (paths inside the disk, "/" separators) by their last component, and how many more of the
// `count` there are. `action_key` is "azione.bloccare", "azione.chiudere_disco" or another.
[[nodiscard]] std::string disk_in_use_error(std::span<const std::string> open_paths,
                                            std::size_t count, std::string_view action_key);

// The display text of a file-system error met while a backup archive is read.
[[nodiscard]] std::string backup_error_text(const std::error_code& error);

}  // namespace velmora::app
