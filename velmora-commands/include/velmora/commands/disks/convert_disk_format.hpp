#pragma once
// convert_disk_format: stores a disk whose state is in an older format (1 or 2) whole in the
// current one, 3 (name, space); a disk already in format 3 is left as it is.
//
// The operation "conversione" is registered first and stays for the whole command. A disk in
// the mounted-disks table, with its drive or without, is converted on its live state, on the
// blocking pool, under the mount's save lock and file-system lock. Otherwise the disk is taken
// under its lock (with a second "conversione" of its own), the table looked at again, since a
// mount may have finished while the command waited (the live state is converted then), and the
// disk opened without ever being created and converted. Either way the conversion counts as
// done only once the store has taken it, and it starts a new journal generation.
//
// On success, also when nothing had to be written, the pair leaves the conversion-pending set
// (legacy_format_disks; a pair never there is no error) and one line goes to the diagnostic
// log: "formato.convertito name={name} space={space}". Failures, the pair kept and nothing
// logged: the live conversion's own text; a blocking job that ended abnormally, or a failed
// closed conversion, "err.sessione.scaduta" while the session has expired, else the system form
// of its text; the space choice's text; the opening's command_error_text.

#include <boost/asio/any_io_executor.hpp>
#include <expected>
#include <string>
#include <velmora/app/app_state.hpp>
#include <velmora/commands/command_table.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<std::expected<void, std::string>> convert_disk_format(
    app::AppState& state, boost::asio::any_io_executor pool, std::string space, std::string name);

// The row "convert_disk_format" (name, space).
[[nodiscard]] CommandRow convert_disk_format_row();

}  // namespace velmora::commands
