#pragma once
// Writing files straight into a mounted disk's shared state, as the drive's callbacks would,
// for the tests of what runs beside the drive (the drain, the worker, the services).

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <velmora/fs/file_flush.hpp>
#include <velmora/fs/file_open.hpp>
#include <velmora/fs/file_write.hpp>
#include <velmora/fs/open_handles.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/mount/shared_fs.hpp>

namespace velmora::mount::testing {

inline std::uint64_t create_writable(SharedFs& shared, const std::string& path) {
    std::lock_guard lock(shared.mutex);
    const auto id = fs::fs_create(shared.state, path);
    EXPECT_TRUE(id) << path;
    if (!id) return 0;
    fs::mark_handle_writable(shared.state, *id);
    return *id;
}

inline void write_at(SharedFs& shared, std::uint64_t id, std::uint64_t offset,
                     std::string_view text) {
    std::lock_guard lock(shared.mutex);
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    EXPECT_TRUE(run_on_mount_runtime(fs::fs_write(shared.state, id, offset, bytes)));
}

inline void close_handle(SharedFs& shared, std::uint64_t id) {
    std::lock_guard lock(shared.mutex);
    EXPECT_TRUE(run_on_mount_runtime(fs::fs_close(shared.state, id)));
}

// A new file with the text, closed: its content is staged (or stored, without a chunk cache).
inline void write_file(SharedFs& shared, const std::string& path, std::string_view text) {
    const std::uint64_t id = create_writable(shared, path);
    write_at(shared, id, 0, text);
    close_handle(shared, id);
}

// Text that does not compress away, so that its chunks have their full size.
inline std::string noise_text(std::size_t length, std::uint32_t seed) {
    std::string text(length, '\0');
    for (auto& c : text) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return text;
}

}  // namespace velmora::mount::testing
