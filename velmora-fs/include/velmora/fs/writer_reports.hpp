#pragma once
// Reports of the files being written, for the commands that warn before a lock or a quit and
// for the diagnostics. Lists are sorted by path, byte by byte, one record per path.
//
// Under the FsState lock; read-only; neither fails.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <velmora/fs/fs_state.hpp>

namespace velmora::fs {

// A file open for writing that has not been written in the last 2 s.
struct OpenForWriting {
    std::optional<std::uint64_t> since_last_write;  // whole seconds; none: never written
    std::string path;
    bool created_here = false;  // created through this state

    bool operator==(const OpenForWriting&) const = default;
};

// A handle that is writing now.
struct OpenHandleReport {
    std::string path;
    std::string extension;  // of the last name, lower-case; empty without one
    std::string last_op;    // "write", "set_len", or "?"
    std::uint64_t size = 0;
    std::uint64_t since_last_write = 0;  // whole seconds
    std::uint64_t since_open = 0;        // whole seconds
    bool cleaned_up = false;
    bool noise = false;  // the name of a lock or temporary file
    bool writable = false;

    bool operator==(const OpenHandleReport&) const = default;
};

// Writable handles not cleaned up, not on a kept version, not written in the last 2 s and not
// named as noise; per path the most recent write.
[[nodiscard]] std::vector<OpenForWriting> files_open_for_writing(const FsState& fs);

// Writable handles not cleaned up that wrote in the last 2 s; the first of each path.
[[nodiscard]] std::vector<OpenHandleReport> open_handle_list(const FsState& fs);

}  // namespace velmora::fs
