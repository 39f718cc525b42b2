/*
 * Reads the kernel's list of mounts and takes mounts down. Each mountinfo line that parses becomes
 * an entry, with the mounting user added for FUSE. A mount can be detached from its folder, or its
 * FUSE connection aborted through a control file named after the device number. Opening that
 * control and writing to it are separate steps, so a descriptor opened early can be used later;
 * the caller owns it.
 */
#include "mount_table.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <velmora/types/child_process.hpp>

namespace velmora::winfsp::detail {
namespace {

constexpr const char* kConnectionsFolder = "/sys/fs/fuse/connections";

// mountinfo writes space, tab, newline and backslash as a backslash and three octal digits.
std::string unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            int value = 0;
            const auto [end, error] =
                std::from_chars(field.data() + i + 1, field.data() + i + 4, value, 8);
            // All three characters must read as octal: \040 becomes a space, while \09x is kept as
            // it stands.
            if (error == std::errc() && end == field.data() + i + 4) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

// 0:52 gives makedev(0, 52). Comparing where the parse stopped with the expected end refuses
// trailing characters, as in 0:52x.
std::optional<dev_t> parse_device(std::string_view field) {
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    unsigned major_number = 0;
    unsigned minor_number = 0;
    const auto major_end = field.data() + colon;
    if (std::from_chars(field.data(), major_end, major_number).ptr != major_end) {
        return std::nullopt;
    }
    const auto minor_end = field.data() + field.size();
    if (std::from_chars(major_end + 1, minor_end, minor_number).ptr != minor_end) {
        return std::nullopt;
    }
    return makedev(major_number, minor_number);
}

// The value of "user_id=" among a FUSE mount's comma-separated super options.
std::optional<uid_t> fuse_user_id(std::string_view options) {
    constexpr std::string_view kKey = "user_id=";
    while (!options.empty()) {
        const std::size_t comma = std::min(options.find(','), options.size());
        const std::string_view option = options.substr(0, comma);
        if (option.starts_with(kKey)) {
            uid_t uid = 0;
            const auto value = option.substr(kKey.size());
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), uid);
            // The first user_id= decides: rw,user_id=1000,group_id=1000 gives 1000, and a value
            // with anything after its digits gives none.
            if (error == std::errc() && end == value.data() + value.size()) return uid;
            return std::nullopt;
        }
        options.remove_prefix(std::min(comma + 1, options.size()));
    }
    return std::nullopt;
}

// Fields: id, parent id, major:minor, root, mount point, options, optional fields, "-", type,
// source, super options.
std::optional<MountEntry> parse_line(std::string_view line) {
    const auto fields = split_fields(line);
    if (fields.size() < 7) {
        return std::nullopt;
    }
    // The optional fields may be absent, so the dash stands at index 6 at the earliest. With one
    // of them, such as shared:5, it is at 7, the type at 8 and the super options at 10.
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (separator + 1 >= fields.size()) {
        return std::nullopt;
    }
    const auto device = parse_device(fields[2]);
    if (!device) {
        return std::nullopt;
    }
    MountEntry entry{*device, unescape(fields[4]), unescape(fields[separator + 1]), std::nullopt};
    const bool fuse = entry.fs_type == "fuse" || entry.fs_type.starts_with("fuse.");
    if (fuse && separator + 3 < fields.size())
        entry.fuse_owner = fuse_user_id(fields[separator + 3]);
    return entry;
}

bool run_fusermount_detach(const std::filesystem::path& folder) {
    const std::string target = folder.string();
    // -z detaches even while files are in use, and -- keeps a folder name starting with a dash
    // from being read as an option.
    const char* argv[] = {"fusermount3", "-u", "-z", "-q", "--", target.c_str(), nullptr};
    const auto pid = types::start_program(const_cast<char* const*>(argv));
    if (!pid) return false;
    int status = 0;
    // A signal can interrupt the wait; without the retry, status would be read before the child
    // has ended.
    while (waitpid(*pid, &status, 0) == -1 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int open_abort(const std::filesystem::path& connections, dev_t device) {
    // The kernel names a connection by its device number in its own encoding.
    const auto id = (static_cast<unsigned long>(major(device)) << 20) | minor(device);
    // The minor number fills the low 20 bits: 0:52 gives 52, and 1:3 gives 1048579.
    const std::filesystem::path control = connections / std::to_string(id) / "abort";
    return ::open(control.c_str(), O_WRONLY | O_CLOEXEC);
}

// Where the control file system is not mounted, root mounts a private view of it for the
// moment of the open; the open control keeps that view alive after it is detached.
int open_abort_through_private_control_mount(dev_t device) {
    std::string folder =
        (std::filesystem::temp_directory_path() / "velmora-fusectl-XXXXXX").string();
    // mkdtemp writes the chosen name over the Xs in folder itself, which the calls below then use.
    if (::mkdtemp(folder.data()) == nullptr) {
        return -1;
    }
    int control = -1;
    if (::mount("fusectl", folder.c_str(), "fusectl", 0, nullptr) == 0) {
        // The control must be opened before the detach that follows, and that detach must be lazy:
        // a plain unmount fails as busy while a descriptor is open.
        control = open_abort(folder, device);
        ::umount2(folder.c_str(), MNT_DETACH);
    }
    ::rmdir(folder.c_str());
    return control;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> entries;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (auto entry = parse_line(text.substr(at, end - at))) {
            entries.push_back(std::move(*entry));
        }
        at = end + 1;
    }
    return entries;
}

// A mountinfo that cannot be read gives an empty list, the same as no mounts.
std::vector<MountEntry> current_mounts() {
    std::ifstream file("/proc/self/mountinfo");
    std::stringstream text;
    text << file.rdbuf();
    return parse_mountinfo(text.str());
}

// Mounts can be stacked on one folder, so the last match in the list wins. The comparison is by
// text: a trailing slash or a path through a symbolic link does not match.
std::optional<MountEntry> mount_on(const std::filesystem::path& folder) {
    std::optional<MountEntry> topmost;
    for (auto& entry : current_mounts()) {
        if (entry.mount_point == folder.string()) {
            topmost = std::move(entry);
        }
    }
    return topmost;
}

bool detach_mount(const std::filesystem::path& folder) {
    if (::geteuid() == 0) {
        return ::umount2(folder.c_str(), MNT_DETACH) == 0;
    }
    return run_fusermount_detach(folder);
}

// The control file system is tried where it is normally mounted; the fallback is for root alone,
// since it has to mount. -1 means no control could be opened.
int open_fuse_abort_control(dev_t device) {
    if (const int control = open_abort(kConnectionsFolder, device); control >= 0) {
        return control;
    }
    return ::geteuid() == 0 ? open_abort_through_private_control_mount(device) : -1;
}

// Takes the -1 of a failed open too and answers false. The descriptor stays open afterwards.
bool abort_fuse_connection(int abort_control) {
    return abort_control >= 0 && ::write(abort_control, "1", 1) == 1;
}

}  // namespace velmora::winfsp::detail
