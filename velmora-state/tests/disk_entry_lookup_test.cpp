/*
 * Runs three name lookups over one list in which names repeat and entries are in different states.
 * A table pairs each lookup with a name and the index it must find, and the loop turns the
 * returned pointer back into an index. That index shows which of several entries with the same
 * name was chosen, which comparing names could not.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>
#include <velmora/state/disk_entry_lookup.hpp>

namespace velmora::state::disk_entry_lookup_test {
namespace {

// The two flags are independent, so an entry can be both trashed and purging, as the first "b" and
// "d" are.
DiskEntry entry(std::string name, bool trashed, bool purging) {
    DiskEntry result;
    result.name = std::move(name);
    if (trashed) {
        result.deleted_at = 100;
    }
    if (purging) {
        result.reclaiming = 200;
    }
    return result;
}

TEST(DiskEntryLookupTest, EachChangeFindsTheFirstEntryInTheStateItStartsFrom) {
    // Expected results are positions in this list, so inserting or moving an entry shifts the
    // numbers in the table below.
    std::vector<DiskEntry> entries = {
        entry("a", false, false),  // 0
        entry("b", true, true),    // 1: trashed, then its purge started
        entry("b", true, false),   // 2
        entry("c", false, true),   // 3
        entry("c", false, false),  // 4
        entry("d", true, true),    // 5
        entry("e", false, false),  // 6
        entry("e", false, false),  // 7
    };
    using Finder = DiskEntry* (*)(std::span<DiskEntry>, std::string_view);
    struct Case {
        std::string finder_name;
        Finder finder;
        std::string name;
        std::optional<std::size_t> found;
    };
    // For "c", entry 3 is being purged, so both the active and the unpurged lookup pass over it
    // and stop at 4. For "b", entry 1 is passed over for the same reason and 2 is found, except by
    // the active lookup, which refuses trashed entries too. "A" does not match "a".
    const std::vector<Case> cases = {
        {"active", find_active_disk_entry, "a", 0},
        {"active", find_active_disk_entry, "b", std::nullopt},
        {"active", find_active_disk_entry, "c", 4},
        {"active", find_active_disk_entry, "e", 6},
        {"active", find_active_disk_entry, "A", std::nullopt},
        {"trashed", find_trashed_disk_entry, "b", 2},
        {"trashed", find_trashed_disk_entry, "d", std::nullopt},
        {"trashed", find_trashed_disk_entry, "a", std::nullopt},
        {"unpurged", find_unpurged_disk_entry, "b", 2},
        {"unpurged", find_unpurged_disk_entry, "c", 4},
        {"unpurged", find_unpurged_disk_entry, "d", std::nullopt},
        {"unpurged", find_unpurged_disk_entry, "zz", std::nullopt},
    };
    for (const Case& c : cases) {
        DiskEntry* found = c.finder(entries, c.name);
        // The subtraction needs a pointer into entries itself; a null result becomes nullopt
        // first.
        const std::optional<std::size_t> index =
            found ? std::optional<std::size_t>(found - entries.data()) : std::nullopt;
        EXPECT_EQ(index, c.found) << c.finder_name << " " << c.name;
    }
}

}  // namespace
}  // namespace velmora::state::disk_entry_lookup_test
