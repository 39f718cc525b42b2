/*
 * Converts between the POSIX side of a FUSE request and the Windows side of the callbacks: paths
 * and open flags on the way in, file information as a stat on the way out. The volume's parameters
 * set the name limit, the write permissions and the block size, and decide whether an unchanged
 * open is owed a Cleanup.
 */
#include "fuse_translation.hpp"

#include <fcntl.h>

#include <algorithm>
#include <velmora/winfsp/access_mask.hpp>
#include <velmora/winfsp/dir_info.hpp>
#include <velmora/winfsp/file_time.hpp>
#include <velmora/winfsp/utf16.hpp>

namespace velmora::winfsp::detail {

// libfuse sets its context for the request a thread is answering, so call this only inside an
// operation.
FuseHost& host() {
    return *static_cast<FuseHost*>(fuse_get_context()->private_data);
}

std::size_t max_name_length(const FuseHost& current) {
    const std::size_t longest = current.params().max_component_length;
    return longest != 0 ? longest : kMaxFileNameLength;
}

std::expected<std::u16string, int> windows_name(const FuseHost& current, const char* path) {
    auto name = utf16_from_utf8(path);
    if (!name) return std::unexpected(-EINVAL);
    const std::size_t longest = max_name_length(current);
    std::size_t units = 0;  // of the name being read
    // The count starts again at each slash, so the limit holds per name and not per path: with a
    // limit of 3, /abc/de passes and /abcd stops at its fourth unit.
    for (char16_t& unit : *name) {
        if (unit == u'/') {
            unit = u'\\';
            units = 0;
        } else if (++units > longest) {
            return std::unexpected(-ENAMETOOLONG);
        }
    }
    return std::move(*name);
}

std::uint32_t access_for(int flags) {
    switch (flags & O_ACCMODE) {
        case O_WRONLY:
            return kFileGenericWrite;
        case O_RDWR:
            return kFileGenericRead | kFileGenericWrite;
        default:
            return kFileGenericRead;
    }
}

bool cleanup_due_unchanged(const FuseHost& current) {
    return !current.params().post_cleanup_when_modified_only;
}

void post_cleanup_if_due(FuseHost& current, HostOpen& open) {
    // The exchange clears the mark before the callback runs, so that two threads arriving together
    // post one Cleanup.
    if (open.cleanup_due.exchange(false)) {
        current.callbacks().cleanup(*open.context, current.opens().file_name(open), 0);
    }
}

void fill_stat(const FuseHost& current, const FileInfo& info, struct stat& st) {
    st = {};
    const bool directory = (info.file_attributes & kFileAttributeDirectory) != 0;
    // The mounting user alone, as the drive's security descriptor says.
    mode_t permissions = directory ? 0700 : 0600;
    if (current.params().read_only_volume) permissions &= ~mode_t{0222};
    st.st_mode = (directory ? S_IFDIR : S_IFREG) | permissions;
    st.st_nlink = info.hard_links != 0 ? info.hard_links : (directory ? 2 : 1);
    st.st_uid = current.owner_uid();
    st.st_gid = current.owner_gid();
    st.st_ino = info.index_number;
    st.st_size = static_cast<off_t>(info.file_size);
    // Blocks are 512 bytes whatever st_blksize says, rounded up: 1000 allocated bytes give 2.
    st.st_blocks = static_cast<blkcnt_t>((info.allocation_size + 511) / 512);
    st.st_blksize = std::max<blksize_t>(
        512, current.params().sector_size * current.params().sectors_per_allocation_unit);
    st.st_atim = timespec_from_file_time(info.last_access_time);
    st.st_mtim = timespec_from_file_time(info.last_write_time);
    st.st_ctim = timespec_from_file_time(info.change_time);
}

}  // namespace velmora::winfsp::detail
