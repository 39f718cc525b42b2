#pragma once
// The ZIP mode of export_to_folder (folder_export.hpp), and what both modes share.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>
#include <velmora/engine/export_loops.hpp>
#include <velmora/state/operation_control.hpp>
#include <velmora/transfer/folder_export.hpp>
#include <velmora/types/task.hpp>

namespace velmora::transfer {

inline constexpr std::uint64_t kZipProgressEvery = 4;

// The plan's entries as the loops take them: decided ones with their outcome, the others
// queued with their read plan.
[[nodiscard]] std::vector<engine::ExportItem> export_items(ExportPlan& plan);

// A file that could not be exported: its line in "falliti" and its path.
void add_failure(ExportFolderResult& result, const std::string& path, const std::string& text);

[[nodiscard]] Task<std::expected<ExportFolderResult, std::string>> export_to_zip(
    ExportPlan plan, engine::ExportProgress progress,
    std::shared_ptr<state::OperationControl> control, ExportLimits limits);

}  // namespace velmora::transfer
