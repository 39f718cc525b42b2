/*
 * Pins the exact Italian text that error_text gives for each listed FatError, so a change of
 * wording has to be made here as well.
 */
#include <gtest/gtest.h>

#include <velmora/state/fat_error.hpp>

namespace velmora::state::fat_error_test {
namespace {

TEST(FatErrorTest, EachKindShowsItsText) {
    const std::pair<FatError, std::string_view> cases[] = {
        {FatError::NotFound, "non trovato"},
        {FatError::NotAFolder, "non è una directory"},
        {FatError::NotAFile, "non è un file"},
        {FatError::AlreadyExists, "esiste già"},
        {FatError::InvalidPath, "percorso non valido"},
        {FatError::CorruptStructure, "struttura corrotta"},
    };
    for (const auto& [error, text] : cases) {
        // The number tells which case failed.
        EXPECT_EQ(error_text(error), text) << static_cast<int>(error);
    }
}

}  // namespace
}  // namespace velmora::state::fat_error_test
