/*
 * Checks two judgements on paths: whether a name alone marks a file as noise, and what kind of
 * noise a removed path is once its size, origin and age are known as well. Both tests are tables
 * of cases, and a failing row prints its path.
 */
#include <gtest/gtest.h>

#include <limits>
#include <velmora/state/noise_file.hpp>

namespace velmora::state::noise_file_test {
namespace {

// Only the last path component is judged, and letter case does not matter. An ordinary ".tmp" name
// is not noise by itself: it needs a known beginning or a stem of exactly eight hex digits.
TEST(NoiseFileTest, RecognisesNoiseNames) {
    const std::pair<std::string_view, bool> cases[] = {
        {"docs/~$Report.docx", true},
        {"a/.~lock.budget.ods#", true},
        {".DS_Store", true},
        {"x/.ds_store", true},
        {"ds_store", false},
        {".ds_store.bak", false},
        {"Foto.TMP", false},
        {"~WRL0001.tmp", true},
        {"MSO1234.tmp", true},
        {"AcroLock_1.tmp", true},
        {"0A1B2C3D.tmp", true},
        {"0A1B2C3G.tmp", false},  // a letter beyond f
        {"0A1B2C3.tmp", false},   // seven digits
        {"0A1B2C3D.temp", false},
        {"film.mkv.part", true},
        {"file.crdownload", true},
        {"x.PARTIAL", true},
        {"db.laccdb", true},
        {"db.ldb", true},
        {".tmp", false},  // no stem
        {".part", false},
        {"part", false},  // no extension
        {"notes.txt", false},
        {"dir/", false},  // empty name
        {"", false},
        {"~$/report.docx", false},  // only the last component counts
    };
    for (const auto& [path, noise] : cases) {
        EXPECT_EQ(is_noise_file(path), noise) << path;
    }
}

TEST(NoiseFileTest, ClassifiesRemovedPaths) {
    // Large enough that subtracting the ages below cannot wrap under zero.
    constexpr std::uint64_t kNow = 1'000'000;
    // Stands for the size of a path that has no entry, which keeps it from being taken for an
    // empty file.
    constexpr std::uint64_t kNoEntry = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::string_view path;
        bool is_folder;
        std::uint64_t size;
        bool created_on_mount;
        std::uint64_t created_at;
        NoiseKind kind;
    };
    // A temporary name counts as fresh only if it was created on this mount, up to and including
    // 600 before now; 601 is too old, and a time in the future is still fresh. Size zero makes a
    // file EmptyFile but leaves a folder Ordinary. Here ".tmp" without a stem does count as
    // temporary, unlike in the name test, while "tmp" without the dot does not.
    const Case cases[] = {
        {"Cartella", true, 0, false, 0, NoiseKind::Ordinary},
        {"~$Report.docx", false, 0, false, 0, NoiseKind::NoiseName},
        {"vuoto.txt", false, 0, false, 0, NoiseKind::EmptyFile},
        {"sparito.txt", false, kNoEntry, false, 0, NoiseKind::Ordinary},
        {"bozza.temp", false, 10, true, kNow - 600, NoiseKind::FreshTemporary},
        {"bozza.temp", false, 10, true, kNow - 601, NoiseKind::Ordinary},
        {"Bozza.TMP", false, 10, true, kNow - 5, NoiseKind::FreshTemporary},
        {".tmp", false, 10, true, kNow - 1, NoiseKind::FreshTemporary},
        {"futuro.tmp", false, 10, true, kNow + 50, NoiseKind::FreshTemporary},
        {"bozza.temp", false, 10, false, kNow - 1, NoiseKind::Ordinary},
        {".tmp", false, 0, false, kNow - 1, NoiseKind::EmptyFile},
        {"tmp", false, 10, true, kNow - 1, NoiseKind::Ordinary},
        {"bozza.temp", true, 0, true, kNow - 1, NoiseKind::FreshTemporary},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            is_noise_path(c.path, c.is_folder, c.size, c.created_on_mount, c.created_at, kNow),
            c.kind)
            << c.path << " created " << c.created_at;
    }
}

}  // namespace
}  // namespace velmora::state::noise_file_test
