#pragma once
// What the FUSE operations share: the way from a libfuse request to the host and its opens,
// names, the gate around every callback, the Cleanup rule and the stat form of a file's
// information.

#include <fuse.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <velmora/winfsp/file_info.hpp>

#include "fuse_host.hpp"

namespace velmora::winfsp::detail {

// The host of the request being answered.
[[nodiscard]] FuseHost& host();

[[nodiscard]] inline HostOpen& open_of(fuse_file_info* fi) {
    return *reinterpret_cast<HostOpen*>(fi->fh);
}

// The longest name the volume takes, in UTF-16 units: its parameters', or the host's default.
[[nodiscard]] std::size_t max_name_length(const FuseHost& current);

// "/Docs/a.txt" -> "\Docs\a.txt"; or -EINVAL for a path that is not UTF-8, -ENAMETOOLONG for
// one with a name longer than max_name_length, which the Windows side never sees.
[[nodiscard]] std::expected<std::u16string, int> windows_name(const FuseHost& current,
                                                              const char* path);

// The access an open(2) with these flags is granted.
[[nodiscard]] std::uint32_t access_for(int flags);

// Whether an open owes a Cleanup before it changed anything.
[[nodiscard]] bool cleanup_due_unchanged(const FuseHost& current);

// Posts the Cleanup an open owes, once per change.
void post_cleanup_if_due(FuseHost& current, HostOpen& open);

void fill_stat(const FuseHost& current, const FileInfo& info, struct stat& st);

// Runs `body` inside the host's gate: after stop_dispatcher nothing reaches the callbacks.
// No request comes before INIT is answered, so the first one raises the read-ahead.
template <typename Body>
int guarded(Body&& body) {
    FuseHost& current = host();
    GatePass pass(current.gate());
    if (!pass.admitted()) {
        return -EIO;
    }
    current.raise_read_ahead_once();
    return body(current);
}

// A path request with no handle: an open of its own around `use`, as a program's open, call
// and close would be. `use` answers 0 or -errno, says through `changed` whether it changed the
// object and may give the open a new name.
template <typename Use>
int with_short_open(FuseHost& current, const char* path, std::uint32_t access, Use&& use) {
    auto name = windows_name(current, path);
    if (!name) {
        return name.error();
    }
    OpenFileInfo info;
    auto context = current.callbacks().open(*name, 0, access, info);
    if (!context) {
        return errno_from_status(context.error());
    }
    bool changed = false;
    const int result = use(**context, *name, info, changed);
    if (changed || cleanup_due_unchanged(current)) {
        current.callbacks().cleanup(**context, *name, 0);
    }
    current.callbacks().close(std::move(*context));
    return result;
}

}  // namespace velmora::winfsp::detail
