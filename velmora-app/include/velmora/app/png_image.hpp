#pragma once
// Decodes a PNG held in memory to 8-bit RGBA rows, top to bottom, with libpng. A broken or
// unsupported image gives libpng's message. Pure; any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <velmora/desktop/context.hpp>

namespace velmora::app {

[[nodiscard]] std::expected<desktop::Image, std::string> decode_png(
    std::span<const std::uint8_t> png);

}  // namespace velmora::app
