/*
 * Runs the engine's format conversion on the state's disk and hands its failure on as a core
 * failure.
 */
#include <velmora/engine/disk_format_conversion.hpp>
#include <velmora/fs/format_conversion.hpp>

namespace velmora::fs {

Task<FsResult<void>> fs_convert_disk_format(FsState& fs) {
    auto converted = co_await engine::fs_convert_disk_format(fs.disk);
    if (!converted) co_return core_failure(std::move(converted.error()));
    co_return FsResult<void>{};
}

}  // namespace velmora::fs
