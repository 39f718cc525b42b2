#pragma once
// One page of a folder listing: the keys of its file entries, in reply order (path_display,
// else path_lower, without leading "/"; folders, deleted entries and entries without a path
// give none), the cursor and whether more pages follow.
//
// A reply without the page's shape (not JSON, not an object, "entries" not an array,
// "has_more" not a boolean, no string "cursor" while more pages follow) is Backend
// "list_folder: pagina dell'elenco non leggibile": a listing is never taken for finished on
// a page that was not read.

#include <string>
#include <string_view>
#include <vector>
#include <velmora/storage/result.hpp>

namespace velmora::dropbox {

struct ListFolderPage {
    std::vector<std::string> keys;
    std::string cursor;
    bool has_more = false;
};

[[nodiscard]] storage::Result<ListFolderPage> read_list_folder_page(std::string_view reply_text);

}  // namespace velmora::dropbox
