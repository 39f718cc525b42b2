/*
 * Wraps the mounted disk's operations as jobs that run away from the caller on the blocking pool.
 * Short operations go through run_direct_job or run_blocking as plain functions, while the version
 * export needs a coroutine and so gets a private runtime. The job functions move what they need
 * into the job's closure, since the work may run after the calling function has returned.
 */
#include <optional>
#include <span>
#include <velmora/commands/jobs/job_shapes.hpp>
#include <velmora/commands/jobs/mount_jobs.hpp>
#include <velmora/commands/local_files/user_file_write.hpp>
#include <velmora/engine/export_loops.hpp>
#include <velmora/mount/disk_saves.hpp>

namespace velmora::commands {
namespace {

// The version's plan made under the fs lock, its chunks read after it and written one by one
// into the target's temporary file, which replaces the target only once every byte is in.
Task<app::JobResult<void>> stream_version_to(const mount::MountAccess& disk,
                                             const std::string& path, const std::string& version,
                                             const std::filesystem::path& target) {
    // Checked first, so a bad target costs neither the fs lock nor a temporary file.
    if (!is_user_file_target(target)) co_return std::unexpected(std::string(kInvalidTargetText));
    auto plan = mount::version_read_plan_locked(disk, path, version);
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    auto file = UserFileWriter::open(target, FileAccess::Shared);
    if (!file) co_return std::unexpected(std::move(file.error()));
    // Taken now because the plan is moved into the stream below.
    const std::uint64_t expected = plan->total;
    std::uint64_t written = 0;
    std::optional<std::string> write_failure;
    // The sink answers false once an append fails, and keeps the error text outside the lambda,
    // where it is still at hand after the stream ends.
    const auto read = co_await engine::stream_plan_chunks(
        std::move(*plan), [&](std::span<const std::uint8_t> piece) {
            auto appended = file->append(piece);
            if (!appended) write_failure = std::move(appended.error());
            written += piece.size();
            return appended.has_value();
        });
    // Looked at before the read result, so a failed append is reported with its own text and not
    // with whatever the stopped stream returned.
    if (write_failure) co_return std::unexpected(std::move(*write_failure));
    if (!read) co_return std::unexpected(read.error());
    // Catches a stream that ends without an error but too early. With a total of 10 and pieces of
    // 4 and 4, written is 8, so the export fails and commit is never reached.
    if (written != expected) co_return std::unexpected(std::string(engine::kExportShortReadText));
    co_return file->commit();
}

// The routine on a private runtime of the blocking pool, its answer and the job's flattened.
// Built outside any coroutine: g++ 12 destroys a lambda's captures twice when it is made
// inside a co_await expression.
template <class Routine>
Task<app::JobResult<void>> streamed_export_job(boost::asio::any_io_executor pool,
                                               app::PrivateRuntimeBuilder build_runtime,
                                               Routine routine) {
    // Two layers can fail, the running of the job and the routine inside it. Flattening leaves the
    // caller a single result to test.
    co_return flatten_job_result(
        co_await run_runtime_job(std::move(pool), std::move(build_runtime), std::move(routine)));
}

}  // namespace

Task<app::JobResult<void>> publish_sync_job(boost::asio::any_io_executor pool,
                                            mount::MountAccess disk) {
    return run_direct_job(std::move(pool), [disk = std::move(disk)]() -> app::JobResult<void> {
        // The published number is dropped here, as callers of the sync job only learn whether it
        // worked. publish_manual_job returns it.
        const auto published = mount::publish_locked(disk, "sync", "sync");
        if (!published) return std::unexpected(published.error());
        return {};
    });
}

Task<app::JobResult<std::uint64_t>> publish_manual_job(boost::asio::any_io_executor pool,
                                                       mount::MountAccess disk, std::string label) {
    // Differs from the sync job in taking the caller's label and in passing "manual" as the last
    // argument.
    return run_direct_job(std::move(pool), [disk = std::move(disk), label = std::move(label)] {
        return mount::publish_locked(disk, label, "manual");
    });
}

Task<app::JobResult<app::JobResult<std::uint64_t>>> snapshot_create_job(
    boost::asio::any_io_executor pool, mount::MountAccess disk, std::string label) {
    // run_blocking leaves the result nested: the outer one tells whether the job ran, the inner
    // one what the snapshot itself answered. A caller has to test both.
    return app::run_blocking(std::move(pool), [disk = std::move(disk), label = std::move(label)] {
        return mount::snapshot_create_locked(disk, label);
    });
}

Task<app::JobResult<app::JobResult<void>>> convert_format_job(
    boost::asio::any_io_executor pool, mount::SharedFsHandle fs,
    std::shared_ptr<std::mutex> save_lock) {
    // The closure owns both handles, so the file system and the mutex stay alive until the
    // conversion ends, even if the mount's own handle goes away first. The result is nested as in
    // snapshot_create_job.
    return app::run_blocking(std::move(pool),
                             [fs = std::move(fs), save_lock = std::move(save_lock)] {
                                 return mount::convert_format_locked(*fs, *save_lock);
                             });
}

Task<app::JobResult<std::vector<std::uint8_t>>> current_text_job(boost::asio::any_io_executor pool,
                                                                 mount::MountAccess disk,
                                                                 std::string path) {
    // Path and disk belong to the closure, so the references passed on stay valid for the whole
    // read.
    return run_direct_job(std::move(pool), [disk = std::move(disk), path = std::move(path)] {
        return mount::current_text_locked(disk, path);
    });
}

Task<app::JobResult<std::vector<std::uint8_t>>> version_text_job(boost::asio::any_io_executor pool,
                                                                 mount::MountAccess disk,
                                                                 std::string path,
                                                                 std::string version) {
    // Like current_text_job, with the version text carried along to pick which content is read.
    return run_direct_job(std::move(pool), [disk = std::move(disk), path = std::move(path),
                                            version = std::move(version)] {
        return mount::version_content_locked(disk, path, version);
    });
}

Task<app::JobResult<void>> restore_version_job(boost::asio::any_io_executor pool,
                                               mount::MountAccess disk, std::string path,
                                               std::string version) {
    // Gives back no content, only whether the restore worked. The change is made on the mounted
    // disk itself, through its access handle.
    return run_direct_job(std::move(pool), [disk = std::move(disk), path = std::move(path),
                                            version = std::move(version)] {
        return mount::restore_version_locked(disk, path, version);
    });
}

Task<app::JobResult<void>> export_version_job(boost::asio::any_io_executor pool,
                                              app::PrivateRuntimeBuilder build_runtime,
                                              mount::MountAccess disk, std::string path,
                                              std::string version, std::filesystem::path target) {
    // stream_version_to takes its arguments by reference and is a coroutine, so the references
    // point into this closure across every suspension. The closure must therefore outlive the task
    // it returns.
    return streamed_export_job(
        std::move(pool), std::move(build_runtime),
        [disk = std::move(disk), path = std::move(path), version = std::move(version),
         target = std::move(target)] { return stream_version_to(disk, path, version, target); });
}

// Copies the four parts a last save needs, so that the save can still run once the handle is gone.
// The order in the braces has to follow the fields of FinalSave.
FinalSave final_save_of(const mount::MountHandle& handle) {
    return {handle.policy, handle.fs, handle.save_lock, handle.dirty};
}

Task<app::JobResult<void>> release_host_job(boost::asio::any_io_executor pool,
                                            mount::AttachedDrive host,
                                            std::optional<FinalSave> save) {
    // The lambda is mutable because host is moved out of its capture. In a const closure that move
    // could not take the drive over.
    return run_direct_job(
        std::move(pool),
        [host = std::move(host), save = std::move(save)]() mutable -> app::JobResult<void> {
            // The drive is released before the save, so the save comes after the drive's last use.
            // With no save given, the job ends after the release.
            mount::release_drive(std::move(host));
            if (save) mount::periodic_save(save->policy, *save->fs, *save->save_lock, *save->dirty);
            return {};
        });
}

}  // namespace velmora::commands
