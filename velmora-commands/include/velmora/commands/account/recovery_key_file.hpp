#pragma once
// "salva_recovery_key": the recovery key's text file, at a path the user chooses in the save
// dialog ("Salva la recovery key", proposed name "velmora-recovery-key.txt"), asked of the page
// that made the call; no session lock, and no check of the text, which goes in as received.
//
// The file is UTF-8 without byte-order mark, LF line ends, 14 lines: the title, three empty
// lines, the key, three empty lines, then three sentences each indented by nine spaces and
// followed by an empty line. It is written on the blocking pool to a temporary file beside the
// target and renamed over it (write_text_file_job, readable by this user alone), so a file that
// was there is either replaced whole or kept. Answers the path, null for a cancel, or the
// system's text of a failed write. The key is never logged; the call's key argument and the
// file's text are wiped before they are freed (recovery_key_file_text builds the text in room
// reserved up front, so no partial copy is freed on the way; the caller wipes the text).

#include <string>
#include <string_view>
#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

[[nodiscard]] std::string recovery_key_file_text(std::string_view key_text);

// "salva_recovery_key": "chiave".
[[nodiscard]] CommandRow save_recovery_key_row();

}  // namespace velmora::commands
