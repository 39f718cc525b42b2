#include <velmora/fs/deferred_finalize.hpp>

#include "open_views.hpp"

namespace velmora::fs {

namespace {

// A file being written holds chunks that no node names yet.
bool finalisation_must_wait(const FsState& fs) {
    return fs.read_only || disk_view_open(fs.disk.disk_id) || engine::content_writes_open(fs.disk);
}

}  // namespace

Task<FsResult<engine::GcReport>> fs_deferred_finalize(FsState& fs) {
    if (finalisation_must_wait(fs)) co_return engine::GcReport{};
    auto report = co_await engine::release_unreferenced(fs.disk);
    if (!report) co_return core_failure(std::move(report.error()));
    co_return *report;
}

}  // namespace velmora::fs
