#pragma once
// A depth-first walk of a folder tree in the order the file system gives each folder's
// entries. Folders that are not links are entered whatever their name; every other entry (a
// file or a link) is visited with its key: the path below the top folder, levels joined with
// "/". A folder or entry that cannot be read is skipped and the walk goes on.

#include <filesystem>
#include <functional>
#include <string_view>

namespace velmora::storage {

using FileVisitor =
    std::function<void(std::string_view key, const std::filesystem::directory_entry& entry)>;

void walk_files(const std::filesystem::path& top, const FileVisitor& visit);

}  // namespace velmora::storage
