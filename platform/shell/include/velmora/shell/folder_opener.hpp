#pragma once
// Shows a folder in the desktop's file manager, as Explorer is started on a drive: the request
// goes out and nothing waits for it; a file manager that is missing or fails to start is not
// reported (the user opens the folder by hand).
//
// On Linux "xdg-open" is started on the folder when it is on PATH, and the child is reaped on
// a thread of its own. The code that shows folders is given a FolderOpener by the object it
// serves (the application state): the program's is open_folder, a test's records the folders.
//
// Threads: open_folder may be used from any thread.

#include <filesystem>
#include <functional>

namespace velmora::shell {

using FolderOpener = std::function<void(const std::filesystem::path& folder)>;

void open_folder(const std::filesystem::path& folder);

}  // namespace velmora::shell
