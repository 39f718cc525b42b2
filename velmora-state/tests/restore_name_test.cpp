/*
 * Checks, one table row per case, the path proposed when a file is restored beside an existing
 * name: a suffix goes in before the extension, and the attempt number tells repeated tries apart.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <velmora/state/restore_name.hpp>

namespace velmora::state::restore_name_test {
namespace {

struct RestoreNameCase {
    const char* original;
    std::uint64_t attempt;
    const char* candidate;
};

class RestoreNameTest : public ::testing::TestWithParam<RestoreNameCase> {};

TEST_P(RestoreNameTest, InsertsTheSuffixBeforeTheExtension) {
    EXPECT_EQ(restored_path_candidate(GetParam().original, GetParam().attempt),
              GetParam().candidate);
}

// Attempt 1 carries no number; 2 and up do. Only the last dot of the last component starts an
// extension, so "archive.tar.gz" splits before ".gz" and the dot in "/dir.d/file" is ignored. A
// dot that opens the name does not count, which keeps "/.env" whole, and a path without a leading
// slash gains one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreNameTest,
    ::testing::Values(RestoreNameCase{"/a.txt", 1, "/a (ripristinato).txt"},
                      RestoreNameCase{"/docs/report.pdf", 1, "/docs/report (ripristinato).pdf"},
                      RestoreNameCase{"/docs/report.pdf", 2, "/docs/report (ripristinato 2).pdf"},
                      RestoreNameCase{"/docs/report.pdf", 12, "/docs/report (ripristinato 12).pdf"},
                      RestoreNameCase{"/README", 1, "/README (ripristinato)"},
                      RestoreNameCase{"/.env", 1, "/.env (ripristinato)"},
                      RestoreNameCase{"/x/.config.json", 1, "/x/.config (ripristinato).json"},
                      RestoreNameCase{"/a/archive.tar.gz", 3, "/a/archive.tar (ripristinato 3).gz"},
                      RestoreNameCase{"/dir.d/file", 1, "/dir.d/file (ripristinato)"},
                      RestoreNameCase{"/name.", 1, "/name (ripristinato)."},
                      RestoreNameCase{"plain.txt", 1, "/plain (ripristinato).txt"}));

}  // namespace
}  // namespace velmora::state::restore_name_test
