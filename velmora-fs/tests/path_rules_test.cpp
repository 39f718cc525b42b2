/*
 * Checks two yes-or-no rules on path text, each from a table of paths and expected answers. Both
 * ignore letter case and compare whole names, one the first name of the path and the other the
 * last.
 */
#include <gtest/gtest.h>

#include <velmora/fs/path_rules.hpp>

namespace velmora::fs::path_rules_test {
namespace {

struct RuleCase {
    const char* path;
    bool expected;
};

class SystemPath : public ::testing::TestWithParam<RuleCase> {};

TEST_P(SystemPath, RefusesOnlyTheRootSystemFolders) {
    EXPECT_EQ(is_system_path(GetParam().path), GetParam().expected) << GetParam().path;
}

// Repeated leading slashes are skipped, so //$RECYCLE.BIN/x still matches. A longer name or the
// same name below /docs does not, and a path without names answers false.
INSTANTIATE_TEST_SUITE_P(Table, SystemPath,
                         ::testing::Values(RuleCase{"/System Volume Information", true},
                                           RuleCase{"//$RECYCLE.BIN/x", true},
                                           RuleCase{"/$Recycle.Bin", true},
                                           RuleCase{"/system volume information/a/b", true},
                                           RuleCase{"/$recycle.bin2", false},
                                           RuleCase{"/docs/$recycle.bin", false},
                                           RuleCase{"/", false}, RuleCase{"", false}));

class ThumbnailDb : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ThumbnailDb, MatchesTheLastNameOnly) {
    EXPECT_EQ(is_thumbnail_db(GetParam().path), GetParam().expected) << GetParam().path;
}

// The last three fail for a suffix, for a matching name that is only the parent, and for a prefix.
INSTANTIATE_TEST_SUITE_P(
    Table, ThumbnailDb,
    ::testing::Values(RuleCase{"/photos/Thumbs.DB", true}, RuleCase{"/desktop.ini", true},
                      RuleCase{"/a/b/EHTHUMBS.db", true}, RuleCase{"/thumbs.db.bak", false},
                      RuleCase{"/thumbs.db/file", false}, RuleCase{"/mythumbs.db", false}));

}  // namespace
}  // namespace velmora::fs::path_rules_test
