#pragma once
// The files of dist/ that the program carries, by their served path ("/index.html"), in the
// order the build lists them. Generated at build time; the bytes live for the whole process.

#include <cstddef>
#include <span>
#include <string_view>

namespace velmora::app {

struct EmbeddedFile {
    std::string_view path;
    const unsigned char* data;
    std::size_t size;
};

[[nodiscard]] std::span<const EmbeddedFile> embedded_files();

}  // namespace velmora::app
