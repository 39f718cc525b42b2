/*
 * Answers questions of size, change and byte range for an open file from whichever form its
 * content currently has. Ranges are clamped by readable_length, and bytes between the held data
 * and the logical size read as zeros.
 */
#include <algorithm>
#include <velmora/fs/open_file.hpp>

namespace velmora::fs {

std::uint64_t current_size(const OpenFile& file) {
    if (const auto* loaded = std::get_if<Loaded>(&file.content->bytes)) return loaded->size;
    if (const auto* streamed = std::get_if<Streamed>(&file.content->bytes)) return streamed->size;
    if (const auto* discarded = std::get_if<Discarded>(&file.content->bytes)) {
        return discarded->size;
    }
    return file.size;
}

bool holds_unstaged_changes(const FileContent& content) {
    if (content.detached) return false;
    if (const auto* loaded = std::get_if<Loaded>(&content.bytes)) return loaded->changed;
    if (const auto* streamed = std::get_if<Streamed>(&content.bytes)) return streamed->changed;
    return false;
}

std::vector<std::uint8_t> full_content(const Loaded& loaded) {
    std::vector<std::uint8_t> content;
    content.reserve(loaded.size);
    // The assign copies what is held; the resize then zero-fills up to the logical size, which may
    // exceed the data.
    content.assign(loaded.data.begin(), loaded.data.end());
    content.resize(loaded.size);
    return content;
}

std::uint64_t readable_length(std::uint64_t size, std::uint64_t offset, std::uint64_t length) {
    // Clamping the start first keeps size - start from wrapping: size 10 with offset 12 gives 0,
    // and offset 8 with length 5 gives 2.
    const std::uint64_t start = std::min(offset, size);
    return std::min(size - start, length);
}

std::vector<std::uint8_t> loaded_range(const Loaded& loaded, std::uint64_t offset,
                                       std::uint64_t length) {
    const std::uint64_t count = readable_length(loaded.size, offset, length);
    std::vector<std::uint8_t> bytes(count);
    // The buffer is already zeroed, so only held bytes are copied: size 10, 6 bytes held, offset 4
    // and length 8 give 2 copied bytes and 4 zeros.
    if (offset < loaded.data.size()) {
        const std::uint64_t held = std::min<std::uint64_t>(loaded.data.size() - offset, count);
        std::copy_n(loaded.data.begin() + static_cast<std::ptrdiff_t>(offset), held, bytes.begin());
    }
    return bytes;
}

}  // namespace velmora::fs
