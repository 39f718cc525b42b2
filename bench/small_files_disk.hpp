#pragma once
// The many-file disk of the benches that mount: `files` one-byte files in 100 folders of the
// disk `name` (made when the space has none), written through the engine, with the folder nodes
// the writes left behind released. Empty, or why the disk could not be written.

#include <cstdint>
#include <string>
#include <vector>
#include <velmora/engine/content_staging.hpp>
#include <velmora/engine/disk_handle_queries.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/engine/unreferenced_release.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::bench {

inline std::string write_small_files_disk(const engine::Space& space, const std::string& name,
                                          int files) {
    using storage::testing::run_task;
    auto disk = run_task(engine::open_disk(space, name));
    if (!disk) return disk.error().message();
    const std::vector<std::uint8_t> content = {'x'};
    for (int d = 0; d < 100; ++d) {
        if (auto made = engine::disk_make_dir(*disk, "/d" + std::to_string(d)); !made)
            return made.error().message();
    }
    for (int f = 0; f < files; ++f) {
        const std::string path = "/d" + std::to_string(f % 100) + "/f" + std::to_string(f);
        if (auto staged = run_task(engine::stage_file_content(*disk, path, content, true)); !staged)
            return staged.error().message();
    }
    if (auto released = run_task(engine::release_unreferenced(*disk)); !released)
        return released.error().message();
    return {};
}

}  // namespace velmora::bench
