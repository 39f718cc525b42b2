#include <velmora/shell/folder_opener.hpp>

#include "detached_start.hpp"

namespace velmora::shell {

void open_folder(const std::filesystem::path& folder) {
    // Nobody waits for a file manager: one that cannot start is not reported.
    (void)start_detached("xdg-open", folder.string());
}

}  // namespace velmora::shell
