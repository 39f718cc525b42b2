/*
 * Checks the Italian text of the four passkey errors, two of which append their detail after a
 * colon.
 */
#include <gtest/gtest.h>

#include <velmora/cp-client/passkey_error.hpp>

namespace velmora::cp_client::passkey_error_test {
namespace {

TEST(PasskeyError, EachKindReadsItsItalianText) {
    using enum PasskeyErrorKind;
    const std::pair<PasskeyError, const char*> cases[] = {
        {{PlatformUnsupported, {}}, "le passkey non sono supportate su questa piattaforma"},
        {{AuthenticatorCancelled, {}}, "operazione annullata sull'autenticatore"},
        {{InvalidChallenge, "empty host"}, "sfida WebAuthn non valida: empty host"},
        {{AuthenticatorFailure, "Internal"}, "errore dell'autenticatore: Internal"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(passkey_error_text(error), text);
    // Pins the number behind the name, so a change in the order of the kinds shows up even when
    // the texts still match.
    EXPECT_EQ(static_cast<int>(AuthenticatorFailure), 3);
}

}  // namespace
}  // namespace velmora::cp_client::passkey_error_test
