#pragma once
// The application authenticator's prompt while a command runs a passkey ceremony. The page that
// made the call is asked to confirm with the passkey of this computer, the site and the account
// shown (App::ask_passkey); the user verification is the space password typed there, checked
// against the account record as an unlock checks it. A wrong password asks again within the
// ceremony's time, "Annulla" cancels the ceremony and a prompt left unanswered times it out.
//
// PasskeyPromptScope sets that prompt for its own lifetime (webauthn/user_prompt.hpp) and takes
// it away after. The ceremonies run under the session mutex, which the command holds, and so
// one prompt at a time; the prompt reads the session's record store under that hold. A ceremony
// still under way when the scope ends keeps what it needs until it is answered.

#include <string>
#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

class PasskeyPromptScope {
  public:
    PasskeyPromptScope(const CommandContext& context, std::string account);
    ~PasskeyPromptScope();
    PasskeyPromptScope(const PasskeyPromptScope&) = delete;
    PasskeyPromptScope& operator=(const PasskeyPromptScope&) = delete;
};

}  // namespace velmora::commands
