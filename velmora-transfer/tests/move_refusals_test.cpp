/*
 * Checks the text shown for a failed move. A serialization error that carries exactly one of three
 * known messages comes out without its prefix, and the other errors listed come out with their
 * usual wording, prefix included.
 */
#include <gtest/gtest.h>

#include <velmora/transfer/move_refusals.hpp>

namespace velmora::transfer::move_refusals_test {
namespace {

using state::CoreError;

TEST(MoveFailureText, TheMovesOwnRefusalsAreBareAndEveryOtherFailureIsItsDisplay) {
    // The fourth case differs from the first only by a trailing space and keeps its prefix, so the
    // comparison must cover the whole text, not its beginning.
    const std::pair<CoreError, std::string> cases[] = {
        {CoreError::serialization(std::string(kAlreadyOnDestination)),
         "il disco è già su quel supporto"},
        {CoreError::serialization(std::string(kNoMovePending)),
         "nessuno spostamento in corso su questo disco"},
        {CoreError::serialization(std::string(kMoveNotConcluded)),
         "lo spostamento non è ancora concluso: la sorgente non si libera"},
        {CoreError::serialization("il disco è già su quel supporto "),
         "(de)serializzazione dello stato: il disco è già su quel supporto "},
        {CoreError::serialization("io error: unexpected end of file"),
         "(de)serializzazione dello stato: io error: unexpected end of file"},
        {CoreError(CoreError::Kind::DiskNotFound), "disco non trovato"},
        {CoreError::other("esportazione interrotta"), "esportazione interrotta"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(move_failure_text(error), text) << text;
}

}  // namespace
}  // namespace velmora::transfer::move_refusals_test
