#pragma once
// Carrying out a read plan (read_plan.hpp) without the disk's lock: the plan's chunks load
// (chunk_loading.hpp) with at most kChunksInFlight started and not yet delivered, their results
// taken in file order, and the wanted part of each is appended to the output, which is
// reserved once at the plan's total.
//
// Failure: the error of the earliest entry whose load fails, as load_planned_chunk gives it;
// loads still running are then dropped and no bytes are returned. The output is shorter than
// the total only when an opened chunk is shorter than its recorded length.
//
// Touches nothing but the plan, which it owns, and the shared handles of its fetch context, so
// the disk may change meanwhile: the read gives the content as it was when the plan was made.
// The loads run as concurrent tasks of the calling task's executor.

#include <cstdint>
#include <expected>
#include <vector>
#include <velmora/core/core_error.hpp>
#include <velmora/core/read_plan.hpp>
#include <velmora/types/task.hpp>

namespace velmora::core {

[[nodiscard]] Task<std::expected<std::vector<std::uint8_t>, CoreError>> execute_read_plan(
    ReadPlan plan);

}  // namespace velmora::core
