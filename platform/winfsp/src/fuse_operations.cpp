/*
 * Turns the requests libfuse makes, by path or by open handle, into calls on a drive's
 * FileSystemInterface, and the NtStatus answers into 0 or a negative errno. The callbacks are
 * called inside guarded(), which hands over the FuseHost that carries them, the volume's
 * parameters and the table of opens. An open, create or opendir puts a HostOpen in that table and
 * its address in fi->fh, where later requests find it until release takes it out; a request with
 * only a path opens the object for itself. Changes made through a HostOpen set cleanup_due, which
 * flush and release act on, so that Cleanup comes before Close.
 */
#include "fuse_operations.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/winfsp/access_mask.hpp>
#include <velmora/winfsp/file_time.hpp>
#include <velmora/winfsp/security_descriptor.hpp>
#include <velmora/winfsp/utf16.hpp>

#include "fuse_translation.hpp"

namespace velmora::winfsp::detail {
namespace {

// The bytes op_readdir asks for in one call, 65536; a folder with more entries than fit takes
// several calls, joined by the marker.
constexpr std::size_t kListingChunk = 64 * 1024;
// Room for one entry with the longest name, two bytes to each UTF-16 unit, rounded up to a
// multiple of 8: a sum of 613 would become (613 + 7) / 8 * 8 = 616, while 616 stays as it is.
constexpr std::size_t kLargestEntry = (kDirInfoHeaderSize + kMaxFileNameLength * 2 + 7) / 8 * 8;

// UTIME_OMIT and UTIME_NOW are marks in tv_nsec, not real nanoseconds, so both must be caught
// before the conversion. An omitted time becomes 0, the same value op_utimens passes for the times
// it does not set.
std::uint64_t file_time_for(const timespec& time) {
    if (time.tv_nsec == UTIME_OMIT) {
        return 0;
    }
    if (time.tv_nsec == UTIME_NOW) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return file_time_from_timespec(now);
    }
    return file_time_from_timespec(time);
}

// After a deletion: the name must be gone, since Cleanup answers nothing.
int deletion_result(FuseHost& current, std::u16string_view name) {
    // The lookup serves only to see whether the name still exists: it asks for no descriptor, and
    // the attributes and size are thrown away. Only ObjectNameNotFound counts as deleted; success
    // means the file is still there, and other errors leave it open, so both give -EIO.
    std::uint32_t attributes = 0;
    std::size_t descriptor_size = 0;
    const NtStatus status =
        current.callbacks().get_security_by_name(name, attributes, {}, descriptor_size);
    return status == NtStatus::ObjectNameNotFound ? 0 : -EIO;
}

// 0 for an opened directory without entries, -ENOTEMPTY for one with.
int emptiness(FuseHost& current, FileContext& directory) {
    // One entry settles the question, so the buffer holds just the largest possible one and the
    // listing starts at the beginning, without pattern or marker. A count of 0 bytes means empty.
    // The callback must not list "." and "..", which op_readdir adds itself; otherwise no folder
    // would pass as empty.
    std::array<std::uint8_t, kLargestEntry> first{};
    const auto listed =
        current.callbacks().read_directory(directory, std::nullopt, std::nullopt, first);
    if (!listed) {
        return errno_from_status(listed.error());
    }
    return *listed > 0 ? -ENOTEMPTY : 0;
}

// libfuse keeps a removed file that is still open under a hidden name of its own in the same
// folder (".fuse_hidden" and 16 hexadecimal digits) until the open's last release, and asks
// for the removal as a rename to that name. Here the file is removed at once; the name only
// lets libfuse reach the opens, which go by it from then on.
bool is_hidden_name(std::string_view path) {
    // The prefix has 12 characters, so the last part of the path must have exactly 28.
    // "/a/.fuse_hidden0000002a00000001" matches; with one digit fewer, or with "2A", it is an
    // ordinary name and is treated as any other file.
    constexpr std::string_view kPrefix = ".fuse_hidden";
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!name.starts_with(kPrefix) || name.size() != kPrefix.size() + 16) {
        return false;
    }
    return std::ranges::all_of(name.substr(kPrefix.size()), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// Removes a file or an empty folder through an open of its own. Once that open succeeds, every
// path reaches close(), also when the folder is not empty or set_delete refuses. The result is
// looked up only after Cleanup and Close, because the deletion is carried out there and not by
// set_delete.
int remove_object(FuseHost& current, std::u16string_view name, bool directory) {
    OpenFileInfo info;
    // A folder is also opened for reading, since emptiness() lists it through this same open.
    auto context = current.callbacks().open(name, directory ? kFileDirectoryFile : 0,
                                            directory ? kDelete | kFileReadData : kDelete, info);
    if (!context) {
        return errno_from_status(context.error());
    }
    // POSIX removes only an empty directory; a Windows deletion would take it whole.
    int result = directory ? emptiness(current, **context) : 0;
    if (result == 0) {
        result = errno_from_status(current.callbacks().set_delete(**context, name, true));
    }
    // Deletion the Windows way: the mark above, then the Cleanup that carries it out.
    const bool deleting = result == 0;
    if (deleting || cleanup_due_unchanged(current)) {
        current.callbacks().cleanup(**context, name, deleting ? kCleanupDelete : 0);
    }
    current.callbacks().close(std::move(*context));
    return deleting ? deletion_result(current, name) : result;
}

// The rename libfuse asks for when an open file is removed: removal, then the opens of the
// file go by the hidden name.
int hide_open_file(FuseHost& current, const char* path, const char* hidden_path) {
    // The opens take the hidden name only once the removal has succeeded. After a failed one the
    // file is still there under its old name, and its opens must still be found by that name.
    const auto name = windows_name(current, path);
    const auto hidden = windows_name(current, hidden_path);
    if (!name || !hidden) {
        return !name ? name.error() : hidden.error();
    }
    const int removed = remove_object(current, *name, false);
    if (removed == 0) {
        current.opens().rename(*name, *hidden);
    }
    return removed;
}

// A stat of a removed file still open, by its hidden name: its opens know what it holds.
int stat_hidden_file(FuseHost& current, const char* path, struct stat& st) {
    // The status starts as ObjectNameNotFound and changes only if use_open_named finds an open and
    // runs the lambda. With no open left under the hidden name, the caller is told that the file
    // does not exist.
    const auto name = windows_name(current, path);
    if (!name) {
        return name.error();
    }
    NtStatus status = NtStatus::ObjectNameNotFound;
    FileInfo info;
    current.opens().use_open_named(*name, [&](FileContext& context) {
        status = current.callbacks().get_file_info(context, info);
    });
    if (status == NtStatus::Success) fill_stat(current, info, st);
    return errno_from_status(status);
}

// Shared by op_unlink and op_rmdir. The hidden name is looked at only for files: a folder that
// happens to bear such a name is removed like any other.
int delete_object(const char* path, bool directory) {
    return guarded([&](FuseHost& current) {
        // The last release of a file removed while open: it went at its removal.
        if (!directory && is_hidden_name(path)) {
            return 0;
        }
        const auto name = windows_name(current, path);
        if (!name) {
            return name.error();
        }
        return remove_object(current, *name, directory);
    });
}

// Runs when the connection is set up, before the other operations. libfuse keeps the returned
// pointer as the private data of later requests, so it must be the host and not null.
void* op_init(fuse_conn_info* connection, fuse_config* config) {
    FuseHost& current = host();
    // libfuse lowers max_write to what its buffers hold and asks the kernel for as many pages
    // per request as max_write needs, where the kernel lets it.
    connection->max_write = kLargestRequest;
    connection->max_read = kLargestRequest;
    // The parameter is in milliseconds and libfuse wants seconds: 1500 gives 1.5. Dividing by
    // 1000.0 and not 1000 keeps the fraction, without which anything below a second would become
    // 0.
    const double timeout = current.params().file_info_timeout / 1000.0;
    config->use_ino = 1;
    // Removal while open goes through libfuse's hidden names, so that fstat on such a file
    // still reaches the host (hard_remove leaves libfuse without a path for it).
    config->hard_remove = 0;
    // Lets libfuse pass a null path to operations that come with an open. Those must work from fi
    // alone and never read the path; this is why the functions below test fi first.
    config->nullpath_ok = 1;
    config->attr_timeout = timeout;
    config->entry_timeout = timeout;
    // The kernel does not remember that a name was missing, so a file that appears in the file
    // system by other means is found at the next lookup.
    config->negative_timeout = 0;
    return &current;
}

// An open, where there is one, is asked directly, since the path may then be null. Next come
// hidden names, which the file system no longer knows, and last a short open by path.
int op_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
    return guarded([&](FuseHost& current) {
        if (fi != nullptr) {
            FileInfo info;
            const NtStatus status = current.callbacks().get_file_info(*open_of(fi).context, info);
            if (status == NtStatus::Success) fill_stat(current, info, *st);
            return errno_from_status(status);
        }
        if (is_hidden_name(path)) {
            return stat_hidden_file(current, path, *st);
        }
        // Opening already fills info.file_info, so no get_file_info call is needed. Only the right
        // to read attributes is asked for, so that a file whose data may not be read can still be
        // listed.
        return with_short_open(current, path, kFileReadAttributes,
                               [&](FileContext&, std::u16string_view, OpenFileInfo& info, bool&) {
                                   fill_stat(current, info.file_info, *st);
                                   return 0;
                               });
    });
}

// create() leaves the new folder open, but a mkdir hands no handle back, so the open is cleaned up
// with no flags and closed here. The mode is dropped and no security descriptor is passed.
int op_mkdir(const char* path, mode_t) {
    return guarded([&](FuseHost& current) {
        const auto name = windows_name(current, path);
        if (!name) {
            return name.error();
        }
        OpenFileInfo info;
        auto context =
            current.callbacks().create(*name, kFileDirectoryFile, kFileReadData | kSynchronize,
                                       kFileAttributeDirectory, {}, 0, {}, false, info);
        if (!context) {
            return errno_from_status(context.error());
        }
        current.callbacks().cleanup(**context, *name, 0);
        current.callbacks().close(std::move(*context));
        return 0;
    });
}

int op_unlink(const char* path) {
    return delete_object(path, false);
}

int op_rmdir(const char* path) {
    return delete_object(path, true);
}

// Swapping two names has no counterpart in the rename callback and is refused. Without flags an
// existing target may be replaced; RENAME_NOREPLACE turns that off. A hidden target name is
// checked before all else, as that request is really a removal.
int op_rename(const char* from, const char* to, unsigned int flags) {
    if ((flags & RENAME_EXCHANGE) != 0) {
        return -EINVAL;
    }
    const bool replace = (flags & RENAME_NOREPLACE) == 0;
    return guarded([&](FuseHost& current) {
        if (is_hidden_name(to)) {
            return hide_open_file(current, from, to);
        }
        const auto new_name = windows_name(current, to);
        if (!new_name) {
            return new_name.error();
        }
        return with_short_open(
            current, from, kDelete,
            [&](FileContext& context, std::u16string& name, OpenFileInfo&, bool&) {
                const NtStatus status =
                    current.callbacks().rename(context, name, *new_name, replace);
                // Both names kept on this side must follow the file: the table's, so that other
                // opens of it are found and cleaned up under the new name, and the short open's
                // own, written back through the reference for what with_short_open does
                // afterwards. After a failure both stay as they were.
                if (status == NtStatus::Success) {
                    current.opens().rename(name, *new_name);
                    name = *new_name;
                }
                return errno_from_status(status);
            });
    });
}

// Mode and owner changes have no Windows form on this drive: they reach SetSecurity without a
// descriptor, which decides.
int change_security(const char* path, fuse_file_info* fi, std::uint32_t information,
                    std::uint32_t access) {
    // The access is used only for a short open by path. With an open at hand, the rights it was
    // opened with apply.
    return guarded([&](FuseHost& current) {
        if (fi != nullptr) {
            return errno_from_status(
                current.callbacks().set_security(*open_of(fi).context, information, {}));
        }
        return with_short_open(
            current, path, access,
            [&](FileContext& context, std::u16string_view, OpenFileInfo&, bool&) {
                return errno_from_status(
                    current.callbacks().set_security(context, information, {}));
            });
    });
}

// The new mode is not passed on: the callback learns only that a change of the access list was
// asked for.
int op_chmod(const char* path, mode_t, fuse_file_info* fi) {
    return change_security(path, fi, kDaclSecurityInformation, kWriteDac);
}

// An id of -1 means that it stays as it is. chown(path, 1000, -1) asks for the owner alone; with
// both at -1 there is nothing to do, and the file is not even opened. The ids themselves are not
// passed on.
int op_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
    std::uint32_t information = 0;
    if (uid != static_cast<uid_t>(-1)) information |= kOwnerSecurityInformation;
    if (gid != static_cast<gid_t>(-1)) information |= kGroupSecurityInformation;
    if (information == 0) {
        return 0;
    }
    return change_security(path, fi, information, kWriteOwner);
}

int op_truncate(const char* path, off_t size, fuse_file_info* fi) {
    const auto new_size = static_cast<std::uint64_t>(size);
    return guarded([&](FuseHost& current) {
        FileInfo info;
        if (fi != nullptr) {
            HostOpen& open = open_of(fi);
            // Set before the call, so that Cleanup is due even if the callback fails after
            // changing something. The short open below does the same through its changed flag.
            open.cleanup_due = true;
            return errno_from_status(
                current.callbacks().set_file_size(*open.context, new_size, false, info));
        }
        return with_short_open(
            current, path, kFileWriteData,
            [&](FileContext& context, std::u16string_view, OpenFileInfo&, bool& changed) {
                changed = true;
                return errno_from_status(
                    current.callbacks().set_file_size(context, new_size, false, info));
            });
    });
}

// Only the access and write times are set. kInvalidFileAttributes and the zeros fill the places of
// the attributes and of the other two times, which this request does not touch.
int op_utimens(const char* path, const timespec times[2], fuse_file_info* fi) {
    const std::uint64_t access_time = file_time_for(times[0]);
    const std::uint64_t write_time = file_time_for(times[1]);
    return guarded([&](FuseHost& current) {
        const auto set_times = [&](FileContext& context) {
            FileInfo info;
            return errno_from_status(current.callbacks().set_basic_info(
                context, kInvalidFileAttributes, 0, access_time, write_time, 0, info));
        };
        if (fi != nullptr) {
            HostOpen& open = open_of(fi);
            open.cleanup_due = true;
            return set_times(*open.context);
        }
        return with_short_open(
            current, path, kFileWriteAttributes,
            [&](FileContext& context, std::u16string_view, OpenFileInfo&, bool& changed) {
                changed = true;
                return set_times(context);
            });
    });
}

// Opens the file, empties it if asked, and only then enters it in the table, so a failed overwrite
// leaves no entry behind and just closes the context.
int op_open(const char* path, fuse_file_info* fi) {
    return guarded([&](FuseHost& current) {
        const auto name = windows_name(current, path);
        if (!name) {
            return name.error();
        }
        OpenFileInfo info;
        auto context = current.callbacks().open(*name, 0, access_for(fi->flags), info);
        if (!context) {
            return errno_from_status(context.error());
        }
        bool changed = false;
        // O_TRUNC counts only together with write access; on a read-only open it is ignored.
        // overwrite() refreshes info.file_info, so the page cache check below sees the file as it
        // is after the truncation.
        if ((fi->flags & O_TRUNC) != 0 && (fi->flags & O_ACCMODE) != O_RDONLY) {
            const NtStatus status =
                current.callbacks().overwrite(**context, 0, false, 0, {}, info.file_info);
            if (status != NtStatus::Success) {
                current.callbacks().close(std::move(*context));
                return errno_from_status(status);
            }
            changed = true;
        }
        // The pages the kernel holds of the file stay valid while it has not changed.
        fi->keep_cache = current.page_cache().unchanged_since_last_open(info.file_info) && !changed;
        // The table keeps the open until op_release takes it out; the kernel carries only its
        // address, in fh. Cleanup is due from the start if the file was truncated, or if this
        // drive wants it even for unchanged files.
        HostOpen* open = current.opens().add(std::move(*context), *name,
                                             changed || cleanup_due_unchanged(current));
        fi->fh = reinterpret_cast<std::uint64_t>(open);
        return 0;
    });
}

// Cleanup is due from the start, because creating the file is already a change, even if nothing is
// ever written to it. The mode is dropped, as in op_mkdir.
int op_create(const char* path, mode_t, fuse_file_info* fi) {
    return guarded([&](FuseHost& current) {
        const auto name = windows_name(current, path);
        if (!name) {
            return name.error();
        }
        OpenFileInfo info;
        auto context = current.callbacks().create(*name, 0, access_for(fi->flags),
                                                  kFileAttributeNormal, {}, 0, {}, false, info);
        if (!context) {
            return errno_from_status(context.error());
        }
        HostOpen* open = current.opens().add(std::move(*context), *name, true);
        fi->fh = reinterpret_cast<std::uint64_t>(open);
        return 0;
    });
}

// Cleanup becomes due before the write, so a failed write counts too. The answer is the count the
// callback reports, which may be smaller than size.
int op_write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    return guarded([&](FuseHost& current) {
        HostOpen& open = open_of(fi);
        open.cleanup_due = true;
        FileInfo info;
        const auto written = current.callbacks().write(
            *open.context, {reinterpret_cast<const std::uint8_t*>(buffer), size},
            static_cast<std::uint64_t>(offset), (fi->flags & O_APPEND) != 0, false, info);
        // The kernel keeps what was written even where the file system keeps something else.
        current.page_cache().forget(info.index_number);
        return written ? static_cast<int>(*written) : errno_from_status(written.error());
    });
}

int op_statfs(const char*, struct statvfs* st) {
    return guarded([&](FuseHost& current) {
        VolumeInfo info;
        const NtStatus status = current.callbacks().get_volume_info(info);
        if (status != NtStatus::Success) {
            return errno_from_status(status);
        }
        // Sizes are counted in allocation units of at least 512 bytes, which also keeps the
        // divisions below from dividing by zero. With 512-byte sectors and 8 to a unit, the unit
        // is 4096, and 10000 free bytes count as 2 blocks, since the division rounds down.
        const VolumeParams& params = current.params();
        const unsigned long unit =
            std::max<unsigned long>(512, params.sector_size * params.sectors_per_allocation_unit);
        *st = {};
        st->f_bsize = unit;
        st->f_frsize = unit;
        st->f_blocks = info.total_size / unit;
        st->f_bfree = info.free_size / unit;
        st->f_bavail = info.free_size / unit;
        st->f_fsid = params.volume_serial_number;
        st->f_namemax = max_name_length(current);
        return 0;
    });
}

// Each close(2) of the open; the closing program waits for it.
int op_flush(const char*, fuse_file_info* fi) {
    // Cleanup is posted here and not left to op_release because close(2) does not wait for a
    // release. A write after this flush, through a duplicated descriptor for instance, makes it
    // due again.
    return guarded([&](FuseHost& current) {
        post_cleanup_if_due(current, open_of(fi));
        return 0;
    });
}

// The kernel's last word on an open, after every close(2) of it.
int op_release(const char*, fuse_file_info* fi) {
    return guarded([&](FuseHost& current) {
        // Taken out of the table first, so that no lookup by name can reach an open that is being
        // closed. An open the table does not hold is passed over, and its context is not closed
        // twice.
        auto open = current.opens().take(&open_of(fi));
        if (open) {
            post_cleanup_if_due(current, *open);
            current.callbacks().close(std::move(open->context));
        }
        return 0;
    });
}

// The datasync argument is ignored, so fdatasync flushes as much as fsync does.
int op_fsync(const char*, int, fuse_file_info* fi) {
    return guarded([&](FuseHost& current) {
        FileInfo info;
        return errno_from_status(current.callbacks().flush(open_of(fi).context.get(), info));
    });
}

// A folder's fsync is the Flush of its open, as a file's is.
int op_fsyncdir(const char* path, int datasync, fuse_file_info* fi) {
    return op_fsync(path, datasync, fi);
}

// Reading data, on a folder, is the right to list it. The HostOpen goes in the same table as those
// of files, which lets op_release serve both.
int op_opendir(const char* path, fuse_file_info* fi) {
    return guarded([&](FuseHost& current) {
        const auto name = windows_name(current, path);
        if (!name) {
            return name.error();
        }
        OpenFileInfo info;
        auto context =
            current.callbacks().open(*name, kFileDirectoryFile, kFileReadData | kSynchronize, info);
        if (!context) {
            return errno_from_status(context.error());
        }
        HostOpen* open =
            current.opens().add(std::move(*context), *name, cleanup_due_unchanged(current));
        fi->fh = reinterpret_cast<std::uint64_t>(open);
        return 0;
    });
}

// Every filler call passes offset 0, which has libfuse collect the whole folder in one call and
// serve the kernel's later reads from that; the offset given here can therefore be ignored.
int op_readdir(const char*, void* out, fuse_fill_dir_t filler, off_t, fuse_file_info* fi,
               fuse_readdir_flags) {
    return guarded([&](FuseHost& current) {
        filler(out, ".", nullptr, 0, fuse_fill_dir_flags{});
        filler(out, "..", nullptr, 0, fuse_fill_dir_flags{});
        std::vector<std::uint8_t> chunk(kListingChunk);
        std::optional<std::u16string> marker;
        for (;;) {
            const auto bytes = current.callbacks().read_directory(*open_of(fi).context,
                                                                  std::nullopt, marker, chunk);
            if (!bytes) {
                return errno_from_status(bytes.error());
            }
            const auto entries = unpack_dir_infos(std::span(chunk).first(*bytes));
            if (!entries) {
                return -EIO;
            }
            // An empty chunk is the only normal end of the listing. A chunk that is merely not
            // full does not end it, so at least one more call follows the last entries.
            if (entries->empty()) {
                return 0;
            }
            for (const DirInfo& entry : *entries) {
                struct stat st;
                fill_stat(current, entry.file_info, st);
                // The UTF-8 string is a temporary that lives until the call returns, which is
                // enough because libfuse copies the name.
                filler(out, utf8_from_utf16(entry.file_name).c_str(), &st, 0,
                       fuse_fill_dir_flags{});
            }
            // The next call continues after this name. read_directory must leave out the marker
            // itself, or the last entry would come back each time and the loop would not end.
            marker = entries->back().file_name;
        }
    });
}

// There is no read entry, because the loop threads answer READs before libfuse sees them
// (fuse_read_answer.hpp). Files and folders share op_release, as both kinds of open are HostOpens.
fuse_operations make_table() {
    fuse_operations table{};
    table.init = op_init;
    table.getattr = op_getattr;
    table.mkdir = op_mkdir;
    table.unlink = op_unlink;
    table.rmdir = op_rmdir;
    table.rename = op_rename;
    table.chmod = op_chmod;
    table.chown = op_chown;
    table.truncate = op_truncate;
    table.utimens = op_utimens;
    table.open = op_open;
    table.create = op_create;
    table.write = op_write;
    table.statfs = op_statfs;
    table.flush = op_flush;
    table.release = op_release;
    table.fsync = op_fsync;
    table.opendir = op_opendir;
    table.readdir = op_readdir;
    table.releasedir = op_release;
    table.fsyncdir = op_fsyncdir;
    return table;
}

}  // namespace

// Built at the first call, which C++ makes safe among threads, and kept until the process ends, so
// the reference may be held for as long as a session lives.
const fuse_operations& fuse_operations_table() {
    static const fuse_operations table = make_table();
    return table;
}

}  // namespace velmora::winfsp::detail
