#pragma once
// package_file_name: the file name proposed in the save dialog for a package or an export of a
// disk, made from the disk's name so that Windows accepts it: each of < > : " / \ | ? * and
// every control character becomes "_" (app::sanitize_file_name); white space is trimmed from
// both ends, then trailing dots and white space go until the name ends in neither; nothing left
// gives "disco". A name whose stem (the text before its first dot) is a reserved device name
// (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any letter case) gets "_" in front.
//
// Pure; any thread.

#include <string>
#include <string_view>

namespace velmora::commands {

[[nodiscard]] std::string package_file_name(std::string_view disk_name);

}  // namespace velmora::commands
