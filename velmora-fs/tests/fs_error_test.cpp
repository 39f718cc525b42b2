/*
 * Pins the exact Italian text that fs_error_text gives for file-system errors and for engine
 * errors wrapped in them.
 */
#include <gtest/gtest.h>

#include <velmora/fs/fs_error.hpp>

namespace velmora::fs::fs_error_test {
namespace {

TEST(FsErrorText, ShowsEachKindsItalianText) {
    EXPECT_EQ(fs_error_text(FsError(FsError::Kind::InvalidHandle)), "handle non valido");
    EXPECT_EQ(fs_error_text(FsError(FsError::Kind::ReadOnlyPath)), "percorso in sola lettura");
    EXPECT_EQ(fs_error_text(FsError(FsError::Kind::SystemPathRefused)),
              "percorso di sistema rifiutato");
    EXPECT_EQ(fs_error_text(FsError(FsError::Kind::TooLarge)),
              "dimensione del file oltre il limite del disco");
}

TEST(FsErrorText, ShowsTheEngineErrorAfterCore) {
    // Each layer adds its own prefix: the tree error is wrapped in a core error, giving "core:
    // fat: " before the text. The second error has no inner layer, so its text follows "core: "
    // directly.
    const FsError error = FsError::from_core(state::CoreError::from_fat(state::FatError::NotFound));
    EXPECT_EQ(error.kind(), FsError::Kind::Core);
    EXPECT_EQ(fs_error_text(error), "core: fat: non trovato");
    EXPECT_EQ(fs_error_text(
                  FsError::from_core(state::CoreError(state::CoreError::Kind::VersionNotFound))),
              "core: versione del file non trovata");
}

}  // namespace
}  // namespace velmora::fs::fs_error_test
