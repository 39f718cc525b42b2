/*
 * Packages the transfer library's move, export and import operations as jobs that run on the
 * executor the caller passes in. Each function moves its arguments into a lambda and hands that to
 * a job shape: a direct job for the plain call, a runtime job with a runtime builder for the
 * coroutines. Results come back in two layers, the outer one belonging to the job and the inner
 * one to the operation, so callers have to check both. Several operations have their CoreError
 * turned into message text on the way, while moving a disk and finishing a move keep it whole.
 */
#include <velmora/commands/jobs/job_shapes.hpp>
#include <velmora/commands/jobs/transfer_jobs.hpp>
#include <velmora/transfer/package_preview.hpp>

namespace velmora::commands {
namespace {

// Only the message survives: whatever else the CoreError carries is dropped here, so this suits
// callers that just show the failure. The result is taken by value, which lets the success value
// be moved out instead of copied.
template <class T>
app::JobResult<T> with_display_text(std::expected<T, state::CoreError> result) {
    if (!result) return std::unexpected(result.error().message());
    return std::move(*result);
}

}  // namespace

Task<app::JobResult<app::JobResult<state::Manifesto>>> peek_package_job(
    boost::asio::any_io_executor pool, std::shared_ptr<const engine::Space> space,
    std::filesystem::path package) {
    return run_direct_job(
        std::move(pool), [space = std::move(space), package = std::move(package)] {
            // The lambda's return value becomes the job's own result, so the extra layer is built
            // by hand. A package that cannot be read is then an outer success holding an inner
            // error text, the same shape the runtime jobs give.
            return app::JobResult<app::JobResult<state::Manifesto>>(
                with_display_text(transfer::read_export_package(*space, package)));
        });
}

Task<app::JobResult<std::expected<transfer::MoveOutcome, state::CoreError>>> move_disk_job(
    boost::asio::any_io_executor pool, app::PrivateRuntimeBuilder build_runtime,
    std::shared_ptr<const engine::Space> space, std::string name,
    transfer::MoveDestination destination, std::uint64_t started_at,
    state::ProgressCallback progress, std::shared_ptr<state::OperationControl> control) {
    // The lambda is itself a coroutine, and its frame refers to the captures rather than holding
    // them, so the closure has to stay alive until the task ends. Owning shared pointers in the
    // closure keeps the space and the control alive for that time.
    return run_runtime_job(
        std::move(pool), std::move(build_runtime),
        [space = std::move(space), name = std::move(name), destination = std::move(destination),
         started_at, progress = std::move(progress),
         control =
             std::move(control)]() -> Task<std::expected<transfer::MoveOutcome, state::CoreError>> {
            // Both pointers are dereferenced without a check, so a caller must pass a space and a
            // control that are not null.
            co_return co_await transfer::move_disk(*space, name, destination, started_at, progress,
                                                   *control);
        });
}

Task<app::JobResult<app::JobResult<transfer::MissingObjects>>> check_move_source_job(
    boost::asio::any_io_executor pool, app::PrivateRuntimeBuilder build_runtime,
    std::shared_ptr<const engine::Space> space, std::string name) {
    return run_runtime_job(
        std::move(pool), std::move(build_runtime),
        [space = std::move(space),
         name = std::move(name)]() -> Task<app::JobResult<transfer::MissingObjects>> {
            co_return with_display_text(co_await transfer::check_move_source(*space, name));
        });
}

Task<app::JobResult<app::JobResult<transfer::MissingObjects>>> check_move_destination_job(
    boost::asio::any_io_executor pool, app::PrivateRuntimeBuilder build_runtime,
    std::shared_ptr<const engine::Space> space, std::string name) {
    return run_runtime_job(
        std::move(pool), std::move(build_runtime),
        [space = std::move(space),
         name = std::move(name)]() -> Task<app::JobResult<transfer::MissingObjects>> {
            co_return with_display_text(co_await transfer::check_move_destination(*space, name));
        });
}

// As in move_disk_job, the CoreError stays intact so that the caller can still tell failures
// apart. This one takes a progress callback but no operation control.
Task<app::JobResult<std::expected<std::uint64_t, state::CoreError>>> finish_move_job(
    boost::asio::any_io_executor pool, app::PrivateRuntimeBuilder build_runtime,
    std::shared_ptr<const engine::Space> space, std::string name,
    state::ProgressCallback progress) {
    return run_runtime_job(
        std::move(pool), std::move(build_runtime),
        [space = std::move(space), name = std::move(name),
         progress = std::move(progress)]() -> Task<std::expected<std::uint64_t, state::CoreError>> {
            co_return co_await transfer::finish_disk_move(*space, name, progress);
        });
}

Task<app::JobResult<app::JobResult<transfer::ExportFolderResult>>> export_to_folder_job(
    boost::asio::any_io_executor pool, app::PrivateRuntimeBuilder build_runtime,
    transfer::ExportPlan plan, bool zip, engine::ExportProgress progress,
    std::shared_ptr<state::OperationControl> control) {
    return run_runtime_job(
        std::move(pool), std::move(build_runtime),
        [plan = std::move(plan), zip, progress = std::move(progress),
         control =
             std::move(control)]() mutable -> Task<app::JobResult<transfer::ExportFolderResult>> {
            // The plan is moved out of the closure, which is why the lambda is mutable and can
            // serve only one call. The outcome already fits the inner JobResult, so
            // with_display_text is not needed.
            co_return co_await transfer::export_to_folder(std::move(plan), zip, progress, control);
        });
}

Task<app::JobResult<app::JobResult<transfer::ExportPackageResult>>> export_package_job(
    boost::asio::any_io_executor pool, app::PrivateRuntimeBuilder build_runtime,
    std::shared_ptr<const engine::Space> space, std::string name, std::filesystem::path destination,
    transfer::PackageProgress progress, std::uint64_t exported_at,
    std::shared_ptr<state::OperationControl> control) {
    return run_runtime_job(
        std::move(pool), std::move(build_runtime),
        [space = std::move(space), name = std::move(name), destination = std::move(destination),
         progress = std::move(progress), exported_at,
         control = std::move(control)]() -> Task<app::JobResult<transfer::ExportPackageResult>> {
            // The control is handed on as the shared pointer itself, not as a reference to its
            // target as in move_disk_job.
            co_return with_display_text(co_await transfer::write_export_package(
                *space, name, destination, progress, exported_at, control));
        });
}

Task<app::JobResult<app::JobResult<transfer::ImportSummary>>> import_package_job(
    boost::asio::any_io_executor pool, app::PrivateRuntimeBuilder build_runtime,
    std::shared_ptr<const engine::Space> space, std::filesystem::path package,
    std::optional<std::string> name, transfer::ImportDestination destination,
    transfer::PackageProgress progress, std::shared_ptr<state::OperationControl> control) {
    return run_runtime_job(
        std::move(pool), std::move(build_runtime),
        [space = std::move(space), package = std::move(package), name = std::move(name),
         destination = std::move(destination), progress = std::move(progress),
         control = std::move(control)]() -> Task<app::JobResult<transfer::ImportSummary>> {
            // An absent name is passed on as it is; no default is chosen at this level.
            co_return with_display_text(co_await transfer::import_package_with_backends(
                *space, package, name, destination, progress, control));
        });
}

}  // namespace velmora::commands
