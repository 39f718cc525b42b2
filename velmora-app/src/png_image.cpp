/*
 * Decodes PNG bytes in memory to RGBA through libpng's simplified API: the header is read first,
 * and its dimensions size the pixel buffer.
 */
#include <png.h>

#include <cstring>
#include <velmora/app/png_image.hpp>

namespace velmora::app {

std::expected<desktop::Image, std::string> decode_png(std::span<const std::uint8_t> png) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
        return std::unexpected(std::string(image.message));
    }
    // Must precede PNG_IMAGE_SIZE, which depends on the format: a 10 by 5 image needs 200 bytes.
    image.format = PNG_FORMAT_RGBA;
    desktop::Image decoded;
    decoded.width = image.width;
    decoded.height = image.height;
    decoded.rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr) == 0) {
        // Copied before the image is freed.
        std::string message = image.message;
        png_image_free(&image);
        return std::unexpected(std::move(message));
    }
    return decoded;
}

}  // namespace velmora::app
