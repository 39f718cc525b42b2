#pragma once
// The JSON arguments of the API calls, as sent in a body or in the "Dropbox-API-Arg" header:
// members in ascending byte order of their names, compact, non-ASCII characters escaped (a
// header carries ASCII only).

#include <string>
#include <string_view>

namespace velmora::dropbox {

// {"mode":"overwrite","mute":true,"path":...,"strict_conflict":false}
[[nodiscard]] std::string upload_arg(std::string_view path);

// {"path":...}: download and delete_v2.
[[nodiscard]] std::string path_arg(std::string_view path);

// {"path":...,"recursive":true}
[[nodiscard]] std::string list_folder_arg(std::string_view path);

// {"cursor":...}
[[nodiscard]] std::string list_folder_continue_arg(std::string_view cursor);

}  // namespace velmora::dropbox
