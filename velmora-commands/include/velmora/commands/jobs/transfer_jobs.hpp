#pragma once
// The jobs of the disk transfers. Each owns its inputs (the space by a reference of its own)
// until it ends. peek_package_job is a direct job (the package preview is synchronous); the
// others run their routine on a private runtime that the builder they are given makes
// (run_runtime_job, job_shapes.hpp). Each runs on
// the executor it is given: the commands give the preview the blocking pool and the transfers,
// which take minutes, the framework's long jobs' threads (App::long_jobs), so that they never
// keep a short job waiting.
//
// The routine's own answer comes back inside the job's: its CoreError as its display text,
// except for move_disk_job and finish_move_job, whose result comes back unchanged for the
// command to read. The failure texts of the job itself (a runtime that cannot be built, an
// exception) are the outer JobResult's failures in every case, so a command tells the two
// apart.
//
//   peek_package_job            read_export_package: the package's manifest;
//   move_disk_job               move_disk;
//   check_move_source_job       check_move_source: the objects missing on the source side;
//   check_move_destination_job  check_move_destination: those missing on the destination;
//   finish_move_job             finish_disk_move: the number of old storages freed;
//   export_to_folder_job        export_to_folder (its failure is a text already);
//   export_package_job          write_export_package: its summary;
//   import_package_job          import_package_with_backends: its summary.

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <velmora/app/blocking_job.hpp>
#include <velmora/app/private_runtime.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/manifesto.hpp>
#include <velmora/state/operation_control.hpp>
#include <velmora/state/progress.hpp>
#include <velmora/transfer/disk_move.hpp>
#include <velmora/transfer/folder_export.hpp>
#include <velmora/transfer/move_completion.hpp>
#include <velmora/transfer/package_export.hpp>
#include <velmora/transfer/package_import.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

[[nodiscard]] Task<app::JobResult<app::JobResult<state::Manifesto>>> peek_package_job(
    boost::asio::any_io_executor pool, std::shared_ptr<const engine::Space> space,
    std::filesystem::path package);

[[nodiscard]] Task<app::JobResult<std::expected<transfer::MoveOutcome, state::CoreError>>>
move_disk_job(boost::asio::any_io_executor pool, app::PrivateRuntimeBuilder build_runtime,
              std::shared_ptr<const engine::Space> space, std::string name,
              transfer::MoveDestination destination, std::uint64_t started_at,
              state::ProgressCallback progress, std::shared_ptr<state::OperationControl> control);

[[nodiscard]] Task<app::JobResult<app::JobResult<transfer::MissingObjects>>> check_move_source_job(
    boost::asio::any_io_executor pool, app::PrivateRuntimeBuilder build_runtime,
    std::shared_ptr<const engine::Space> space, std::string name);

[[nodiscard]] Task<app::JobResult<app::JobResult<transfer::MissingObjects>>>
check_move_destination_job(boost::asio::any_io_executor pool,
                           app::PrivateRuntimeBuilder build_runtime,
                           std::shared_ptr<const engine::Space> space, std::string name);

[[nodiscard]] Task<app::JobResult<std::expected<std::uint64_t, state::CoreError>>> finish_move_job(
    boost::asio::any_io_executor pool, app::PrivateRuntimeBuilder build_runtime,
    std::shared_ptr<const engine::Space> space, std::string name, state::ProgressCallback progress);

[[nodiscard]] Task<app::JobResult<app::JobResult<transfer::ExportFolderResult>>>
export_to_folder_job(boost::asio::any_io_executor pool, app::PrivateRuntimeBuilder build_runtime,
                     transfer::ExportPlan plan, bool zip, engine::ExportProgress progress,
                     std::shared_ptr<state::OperationControl> control);

[[nodiscard]] Task<app::JobResult<app::JobResult<transfer::ExportPackageResult>>>
export_package_job(boost::asio::any_io_executor pool, app::PrivateRuntimeBuilder build_runtime,
                   std::shared_ptr<const engine::Space> space, std::string name,
                   std::filesystem::path destination, transfer::PackageProgress progress,
                   std::uint64_t exported_at, std::shared_ptr<state::OperationControl> control);

[[nodiscard]] Task<app::JobResult<app::JobResult<transfer::ImportSummary>>> import_package_job(
    boost::asio::any_io_executor pool, app::PrivateRuntimeBuilder build_runtime,
    std::shared_ptr<const engine::Space> space, std::filesystem::path package,
    std::optional<std::string> name, transfer::ImportDestination destination,
    transfer::PackageProgress progress, std::shared_ptr<state::OperationControl> control);

}  // namespace velmora::commands
