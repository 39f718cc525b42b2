#include <gtest/gtest.h>

#include <string>
#include <velmora/fs/versions_path.hpp>

namespace velmora::fs::versions_path_test {
namespace {

using Kind = VersionsPath::Kind;

struct ParseCase {
    std::string path;
    Kind kind;
    std::string id;
};

class ParseVersionsPath : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseVersionsPath, Classifies) {
    const VersionsPath parsed = parse_versions_path(GetParam().path);
    EXPECT_EQ(parsed.kind, GetParam().kind) << GetParam().path;
    EXPECT_EQ(parsed.id, GetParam().id) << GetParam().path;
}

const std::string V(kVersionsFolderPath);

INSTANTIATE_TEST_SUITE_P(Table, ParseVersionsPath,
                         ::testing::Values(ParseCase{V, Kind::Folder, ""},
                                           ParseCase{V + "/", Kind::Folder, ""},
                                           ParseCase{"/.VELMORA-VERSIONI/", Kind::Folder, ""},
                                           ParseCase{V + "//ab12", Kind::IdFolder, "ab12"},
                                           ParseCase{V + "/AB12/report.docx", Kind::File, "AB12"},
                                           ParseCase{V + "/xyz", Kind::NotVersions, ""},
                                           ParseCase{V + "/ab/c/d", Kind::NotVersions, ""},
                                           ParseCase{V + "/ab/", Kind::NotVersions, ""},
                                           ParseCase{V + "x", Kind::NotVersions, ""},
                                           ParseCase{"/.velmora", Kind::NotVersions, ""},
                                           ParseCase{"/docs" + V, Kind::NotVersions, ""}));

TEST(VersionIdInode, ReadsTheFirstSixteenDigits) {
    EXPECT_EQ(version_id_inode(std::string(64, '0')), 1u);
    EXPECT_EQ(version_id_inode("00000000000000ff" + std::string(48, 'a')), 255u);
    EXPECT_EQ(version_id_inode("ab12"), 0xab12u);
    EXPECT_EQ(version_id_inode("FFFFFFFFFFFFFFFF00"), 0xFFFFFFFFFFFFFFFFu);
    EXPECT_EQ(version_id_inode(""), 1u);
    EXPECT_EQ(version_id_inode("12zz"), 1u);
}

}  // namespace
}  // namespace velmora::fs::versions_path_test
