#pragma once
// export_locked: the plan of an export of a mounted disk's files (transfer/folder_export.hpp),
// made from the disk's live state while its fs lock is held, after every closed file is staged
// (disk_saves.hpp), so the plan sees one consistent tree and the drive waits only while it is
// taken. The plan's read plans are carried out after the lock is released. Never fails; any
// thread but the drive's callback threads.

#include <filesystem>
#include <string>
#include <vector>
#include <velmora/mount/shared_fs.hpp>
#include <velmora/transfer/folder_export.hpp>

namespace velmora::mount {

[[nodiscard]] transfer::ExportPlan export_locked(SharedFs& fs,
                                                 const std::vector<std::string>& roots,
                                                 const std::filesystem::path& dest);

}  // namespace velmora::mount
