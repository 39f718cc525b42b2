#pragma once
// The regular files under a folder as a map, for the tests that move files between folders.

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace velmora::app::testing {

using Files = std::map<std::string, std::string>;  // relative path -> content

inline void write_files(const std::filesystem::path& root, const Files& files) {
    for (const auto& [name, content] : files) {
        std::filesystem::create_directories((root / name).parent_path());
        std::ofstream(root / name, std::ios::binary) << content;
    }
}

inline Files files_under(const std::filesystem::path& root) {
    Files files;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator item(root, error), end;
         !error && item != end; item.increment(error)) {
        if (!item->is_regular_file()) continue;
        std::ifstream in(item->path(), std::ios::binary);
        files[std::filesystem::relative(item->path(), root).string()] =
            std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

}  // namespace velmora::app::testing
