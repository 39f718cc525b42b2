#pragma once
// One page of a folder listing: the keys of its file entries, in reply order (path_display,
// else path_lower, without leading "/"; folders and deleted entries give none), the cursor and
// whether more pages follow. A reply that is not JSON, or lacks the members, reads as an empty
// last page.

#include <string>
#include <string_view>
#include <vector>

namespace velmora::dropbox {

struct ListFolderPage {
    std::vector<std::string> keys;
    std::string cursor;
    bool has_more = false;
};

[[nodiscard]] ListFolderPage read_list_folder_page(std::string_view reply_text);

}  // namespace velmora::dropbox
