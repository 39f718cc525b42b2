/*
 * Carries one registration and one authentication through a relying party that runs as a Python
 * child process, with one JSON value per line in each direction. The child speaks first: challenge
 * out, credential in, request out, assertion in, verdict out. Each side blocks until the other has
 * written, so the sends and receives must keep this order.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <velmora/cp-client/passkey_ceremony.hpp>
#include <velmora/webauthn/authenticator_controls.hpp>

extern char** environ;

namespace velmora::cp_client::passkey_fido2_test {
namespace {

using nlohmann::json;

// Debian's interpreter, which has python3-fido2 (a PATH python may not).
constexpr const char* kPython = "/usr/bin/python3";

// A child process spoken to one line at a time over its standard input and output.
class LineProcess {
  public:
    LineProcess(const char* program, const char* argument) {
        int to_child[2];
        int from_child[2];
        EXPECT_EQ(::pipe(to_child), 0);
        EXPECT_EQ(::pipe(from_child), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        // The child must not keep the parent's end of its own input pipe, or it would never see
        // end of file once the parent closes it.
        posix_spawn_file_actions_addclose(&actions, to_child[1]);
        posix_spawn_file_actions_addclose(&actions, from_child[0]);
        char* const argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, program, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        in_ = ::fdopen(to_child[1], "w");
        out_ = ::fdopen(from_child[0], "r");
    }
    ~LineProcess() {
        // Closing the child's input before waiting gives it end of file; waiting first could block
        // forever on a child that is still reading.
        std::fclose(in_);
        std::fclose(out_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    void send(const json& value) {
        const std::string line = value.dump() + "\n";
        std::fputs(line.c_str(), in_);
        // A stream on a pipe is buffered, so without the flush both processes could wait for each
        // other.
        std::fflush(in_);
    }

    json receive() {
        std::string line;
        for (int c = std::fgetc(out_); c != EOF && c != '\n'; c = std::fgetc(out_)) {
            line += static_cast<char>(c);
        }
        // Parsing without exceptions turns an empty or broken line into a discarded value, so a
        // child that never started fails the is_object() check in the test.
        return json::parse(line, nullptr, false);
    }

  private:
    pid_t pid_ = 0;
    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
};

// An independent check of the ceremonies' wire forms: python3-fido2's relying party accepts the
// credential and then the assertion.
TEST(PasskeyFido2, AnotherRelyingPartyAcceptsTheCredentialAndTheAssertion) {
    webauthn::reset_authenticator();
    LineProcess party(kPython, VELMORA_FIDO2_RELYING_PARTY);
    const json creation = party.receive();
    ASSERT_TRUE(creation.is_object()) << "the relying party did not start";
    const PasskeyResult<json> credential = register_passkey(creation, "https://velmora.example");
    ASSERT_TRUE(credential) << passkey_error_text(credential.error());
    party.send(*credential);

    const json request = party.receive();
    ASSERT_FALSE(request.contains("error")) << request.dump();
    const PasskeyResult<json> assertion = authenticate_passkey(request, "https://velmora.example");
    ASSERT_TRUE(assertion) << passkey_error_text(assertion.error());
    party.send(*assertion);
    EXPECT_EQ(party.receive(), (json{{"ok", true}}));
    webauthn::reset_authenticator();
}

}  // namespace
}  // namespace velmora::cp_client::passkey_fido2_test
