/*
 * Checks how files open for writing are reduced to a list by name, and that a mount table without
 * a usable mount yields no copies and no open files.
 */
#include <gtest/gtest.h>

#include <velmora/app/mount_activity.hpp>

namespace velmora::app::mount_activity_test {
namespace {

fs::OpenForWriting open_file(std::string path, std::optional<std::uint64_t> idle, bool created) {
    return {.since_last_write = idle, .path = std::move(path), .created_here = created};
}

TEST(MountActivityTest, OpenFilesAreNamedSortedAndOneAName) {
    // Names lose their folders, and the first entry given for a name wins: b.txt keeps 4 from
    // /docs, not 1 from /other.
    const auto names = files_by_name({
        open_file("/docs/b.txt", 4, false),
        open_file("a.txt", std::nullopt, true),
        open_file("/other/b.txt", 1, true),
        open_file("/z/a.txt", 9, false),
    });
    const std::vector<fs::OpenForWriting> expected = {
        open_file("a.txt", std::nullopt, true),
        open_file("b.txt", 4, false),
    };
    EXPECT_EQ(names, expected);
}

TEST(MountActivityTest, NothingMountedMeansNoCopiesAndNoOpenFiles) {
    auto state = new_app_state("config.json", Session{});
    // The table has an entry but its handle is null, so both functions must skip it without
    // dereferencing it.
    state->mounts.with([](auto& mounts) { mounts[{"locale", "vuoto"}] = nullptr; });
    EXPECT_EQ(count_copies_in_progress(*state), 0u);
    EXPECT_TRUE(open_files_for_write(*state).empty());
}

}  // namespace
}  // namespace velmora::app::mount_activity_test
