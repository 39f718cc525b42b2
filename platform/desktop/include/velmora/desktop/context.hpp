#pragma once
// Context: what the program carries for its window, handed to the framework's run: its identity,
// the window definitions, the content-security policy sent with every asset, the icon and the
// web assets served at their paths ("/" serves "/index.html"). Each asset is held as one
// complete Brotli stream and decompressed when served. Plain values.

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::desktop {

struct WindowDefinition {
    std::string label;
    std::string title;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t min_width = 0;  // 0: no minimum
    std::uint32_t min_height = 0;
};

struct Asset {
    std::string path;  // "/index.html"
    std::string content_type;
    std::string brotli;  // the file's bytes as one Brotli stream
};

// An RGBA picture, 4 bytes a pixel, rows top to bottom.
struct Image {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Context {
    std::string identifier;
    std::string product_name;
    std::string version;
    std::vector<WindowDefinition> windows;
    std::string content_security_policy;
    Image icon;
    std::vector<Asset> assets;
};

}  // namespace velmora::desktop
