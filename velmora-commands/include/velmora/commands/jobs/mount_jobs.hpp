#pragma once
// The jobs that work on a mounted disk, run on the blocking pool because the mount's services
// take the disk's locks and run to their end on the calling thread (mount_services.hpp). Each
// is given what the command took from the mounts table (a mount::MountAccess from
// mount_handle_clone, or the handle's parts named below) and owns it until it ends; the jobs
// take no lock of their own. Failure texts are the service's own or the job's (job_shapes.hpp).
//
//   publish_sync_job      publish_locked with label and kind "sync", its snapshot's number
//                         left out;
//   publish_manual_job    publish_locked with the user's label and kind "manual": the number
//                         of the snapshot it recorded;
//   snapshot_create_job   snapshot_create_locked with the label: the snapshot's number, the
//                         service's failure kept apart from the job's (the outer one);
//   convert_format_job    convert_format_locked over the handle's fs and save lock, the
//                         service's failure kept apart from the job's (the outer one);
//   current_text_job      current_text_locked: the file's bytes;
//   version_text_job      version_content_locked: the bytes of one kept version;
//   restore_version_job   restore_version_locked;
//   export_version_job    a target write_user_file refuses is refused at once (nothing read);
//                         else the version's read plan (version_read_plan_locked, made under
//                         the fs lock), carried out on a private runtime the given builder
//                         makes after the lock is released, each chunk written as it comes
//                         into a UserFileWriter
//                         (user_file_write.hpp): memory holds a few chunks whatever the size,
//                         and the target is replaced whole or keeps its old content. Its
//                         failures: the plan's text, the system's text of a write, the first
//                         chunk read's failure, or engine::kExportShortReadText;
//   release_host_job      the drive taken out of its handle released (Explorer told, mount
//                         point removed, dispatcher stopped), then the final save when one is
//                         given, so that save runs with the drive already gone.

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <velmora/app/blocking_job.hpp>
#include <velmora/app/private_runtime.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/mount/mount_services.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<app::JobResult<void>> publish_sync_job(boost::asio::any_io_executor pool,
                                                          mount::MountAccess disk);

[[nodiscard]] Task<app::JobResult<std::uint64_t>> publish_manual_job(
    boost::asio::any_io_executor pool, mount::MountAccess disk, std::string label);

[[nodiscard]] Task<app::JobResult<app::JobResult<std::uint64_t>>> snapshot_create_job(
    boost::asio::any_io_executor pool, mount::MountAccess disk, std::string label);

[[nodiscard]] Task<app::JobResult<app::JobResult<void>>> convert_format_job(
    boost::asio::any_io_executor pool, mount::SharedFsHandle fs,
    std::shared_ptr<std::mutex> save_lock);

[[nodiscard]] Task<app::JobResult<std::vector<std::uint8_t>>> current_text_job(
    boost::asio::any_io_executor pool, mount::MountAccess disk, std::string path);

[[nodiscard]] Task<app::JobResult<std::vector<std::uint8_t>>> version_text_job(
    boost::asio::any_io_executor pool, mount::MountAccess disk, std::string path,
    std::string version);

[[nodiscard]] Task<app::JobResult<void>> restore_version_job(boost::asio::any_io_executor pool,
                                                             mount::MountAccess disk,
                                                             std::string path, std::string version);

[[nodiscard]] Task<app::JobResult<void>> export_version_job(
    boost::asio::any_io_executor pool, app::PrivateRuntimeBuilder build_runtime,
    mount::MountAccess disk, std::string path, std::string version, std::filesystem::path target);

// The save a drive's disk gets when its drive goes (mount::periodic_save), over the parts of
// its handle.
struct FinalSave {
    mount::SnapshotPolicy policy;
    mount::SharedFsHandle fs;
    std::shared_ptr<std::mutex> save_lock;
    mount::SharedFlag dirty;
};

[[nodiscard]] FinalSave final_save_of(const mount::MountHandle& handle);

[[nodiscard]] Task<app::JobResult<void>> release_host_job(boost::asio::any_io_executor pool,
                                                          mount::AttachedDrive host,
                                                          std::optional<FinalSave> save);

}  // namespace velmora::commands
