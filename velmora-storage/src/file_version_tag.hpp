#pragma once
// The version tag of one file, from its metadata alone: device, inode, size, and the
// modification and change times in nanoseconds. A rewrite through a rename gives the name
// another inode, a write in place new times.
//
// A file system takes those times from a clock that moves in ticks, and may keep them coarser
// still (whole seconds on the oldest), so a later write within the grain of the last change
// could leave every field as it was. There is no tag until the clock has left that grain
// behind: the grain is read off the decimal zeros both times end in, two seconds when they
// are whole.
//
// The error code of the system call when the file cannot be looked at; no tag for anything
// that is not a regular file.

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>
#include <velmora/storage/version_tag.hpp>

namespace velmora::storage {

[[nodiscard]] std::expected<std::optional<VersionTag>, std::error_code> file_version_tag(
    const std::filesystem::path& path);

}  // namespace velmora::storage
