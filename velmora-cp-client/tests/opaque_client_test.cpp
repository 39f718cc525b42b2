// OPAQUE-3DH client and test server against the published ristretto255-SHA512 vectors (KSF
// Identity, context "OPAQUE-POC"): registration request, response and upload, KE1, KE2, KE3,
// the export and session keys, byte for byte; and KE2 for an unknown client.

#include <gtest/gtest.h>

#include <velmora/cp-client/opaque_client.hpp>
#include <velmora/cp-client/testing/opaque_server.hpp>

#include "test_vectors.hpp"

namespace velmora::cp_client::opaque_client_test {
namespace {

using testing::OpaqueLoginServer;
using testing::RegistrationRecord;
using testing::ServerRandomness;
using testing::ServerSetup;

constexpr char kOpaque[] = "opaque_vectors.txt";

// Expected values are compared as hex text, so a mismatch prints in the same form as the vector.
template <class Range>
std::string of(const Range& range) {
    return hex_of(Bytes(range.begin(), range.end()));
}

// Overload resolution prefers this more specialised template for a `SecretBytes`, which is read
// through its span and not through the iterators used above.
template <std::size_t N>
std::string of(const SecretBytes<N>& secret) {
    return hex_of(secret.span());
}

// Copies at most N bytes. A shorter input leaves zeros at the end and a longer one is cut, so with
// N = 32 an input of 31 bytes gives one trailing zero.
template <std::size_t N>
std::array<std::uint8_t, N> array_of(const Bytes& bytes) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
    return out;
}

// An identity is set only when the vector names one; otherwise the config keeps its default.
// Client and server must be given the same config, since identities and context enter the
// transcript that both authenticate.
OpaqueConfig config_of(const TestVector& vector) {
    OpaqueConfig config{.ksf = identity_ksf, .context = vector.bytes("context")};
    if (vector.has("client_identity")) config.client_identity = vector.bytes("client_identity");
    if (vector.has("server_identity")) config.server_identity = vector.bytes("server_identity");
    return config;
}

// The caller names the fields because the two flows draw differently: registration uses
// "blind_registration" with "envelope_nonce", login "blind_login" with "client_nonce". The key
// share seed keeps its empty initial value when the vector has none.
ClientRandomness client_draws(const TestVector& vector, const std::string& blind,
                              const std::string& nonce) {
    const Bytes blind_bytes = vector.bytes(blind);
    ClientRandomness draws{Scalar(fixed<kScalarBytes>(blind_bytes)),
                           array_of<kOpaqueNonceBytes>(vector.bytes(nonce)),
                           {}};
    if (vector.has("client_keyshare_seed")) {
        const Bytes seed = vector.bytes("client_keyshare_seed");
        draws.keyshare_seed = SecretBytes<32>(fixed<32>(seed));
    }
    return draws;
}

// Supplies the values a server would draw at random, in member order: masking nonce, server nonce,
// key share seed. With these fixed, KE2 can be compared byte for byte.
ServerRandomness server_draws(const TestVector& vector) {
    const Bytes seed = vector.bytes("server_keyshare_seed");
    return {array_of<kOpaqueNonceBytes>(vector.bytes("masking_nonce")),
            array_of<kOpaqueNonceBytes>(vector.bytes("server_nonce")),
            SecretBytes<32>(fixed<32>(seed))};
}

ServerSetup setup_of(const TestVector& vector) {
    const Bytes seed = vector.bytes("oprf_seed");
    const Bytes key = vector.bytes("server_private_key");
    OpaqueResult<ServerSetup> setup =
        testing::server_setup_of(fixed<kOpaqueKeyBytes>(seed), fixed<kScalarBytes>(key));
    EXPECT_TRUE(setup);
    // The setup is built from the private key alone, so comparing the public key shows a bad key
    // pair here and not later as an unexplained difference in KE2.
    EXPECT_EQ(of(setup->keys.public_key), vector.hex("server_public_key"));
    return std::move(*setup);
}

// The parameter is a vector's name. GoogleTest builds a new object for each test, so each has its
// own copy of the vector, and `at(0)` throws when no vector matches.
class RealVectors : public ::testing::TestWithParam<std::string> {
  protected:
    TestVector vector = vectors_named(kOpaque, GetParam()).at(0);
};

// Follows one registration: the client blinds the password, the server evaluates the request, and
// the client turns the response into the upload and the export key. Each message is compared
// before the next step uses it, so the first failing line points to the step that differs.
TEST_P(RealVectors, RegistrationReproduces) {
    const Bytes password = vector.bytes("password");
    const ServerSetup setup = setup_of(vector);
    const auto client = OpaqueRegistrationClient::start(
        password, client_draws(vector, "blind_registration", "envelope_nonce"));
    ASSERT_TRUE(client);
    EXPECT_EQ(of(client->request()), vector.hex("registration_request"));

    const auto response = testing::registration_response(setup, client->request(),
                                                         vector.bytes("credential_identifier"));
    ASSERT_TRUE(response);
    EXPECT_EQ(of(*response), vector.hex("registration_response"));

    const auto upload = client->finish(password, *response, config_of(vector));
    ASSERT_TRUE(upload);
    EXPECT_EQ(of(upload->upload), vector.hex("registration_upload"));
    EXPECT_EQ(of(upload->export_key), vector.hex("export_key"));
}

TEST_P(RealVectors, LoginReproducesThroughClientAndServer) {
    const Bytes password = vector.bytes("password");
    const OpaqueConfig config = config_of(vector);
    // The record is read from the vector's upload, not made by a registration, so a fault in the
    // registration client cannot affect this test.
    const auto record = testing::read_registration_upload(vector.bytes("registration_upload"));
    ASSERT_TRUE(record);
    EXPECT_EQ(of(record->client_public_key), vector.hex("client_public_key"));

    const auto client =
        OpaqueLoginClient::start(password, client_draws(vector, "blind_login", "client_nonce"));
    ASSERT_TRUE(client);
    EXPECT_EQ(of(client->ke1()), vector.hex("KE1"));

    const auto server =
        OpaqueLoginServer::respond(setup_of(vector), *record, vector.bytes("credential_identifier"),
                                   client->ke1(), config, server_draws(vector));
    ASSERT_TRUE(server);
    EXPECT_EQ(of(server->ke2()), vector.hex("KE2"));

    const auto ke2 = read_ke2(server->ke2());
    ASSERT_TRUE(ke2);
    // Writing the parsed KE2 must give the same bytes back, which shows that reading kept each
    // field in its place.
    EXPECT_EQ(of(write_ke2(*ke2)), vector.hex("KE2"));
    const auto finish = client->finish(password, *ke2, config);
    ASSERT_TRUE(finish);
    EXPECT_EQ(of(finish->ke3), vector.hex("KE3"));
    EXPECT_EQ(of(finish->session_key), vector.hex("session_key"));
    EXPECT_EQ(of(finish->export_key), vector.hex("export_key"));

    // The server checks the client's KE3 and only then gives its session key, which must equal the
    // one the client derived.
    const auto server_key = server->finish(finish->ke3.span());
    ASSERT_TRUE(server_key);
    EXPECT_EQ(of(*server_key), vector.hex("session_key"));
}

TEST_P(RealVectors, AnotherPasswordOrATamperedKe3IsRefused) {
    const OpaqueConfig config = config_of(vector);
    const auto record = testing::read_registration_upload(vector.bytes("registration_upload"));
    ASSERT_TRUE(record);
    Bytes wrong = vector.bytes("password");
    // Flips the lowest bit of the last character, so the password differs in one bit and keeps its
    // length.
    wrong.back() ^= 1;
    const auto client =
        OpaqueLoginClient::start(wrong, client_draws(vector, "blind_login", "client_nonce"));
    // Starting succeeds with any password, as KE1 carries only a blinded element. The mismatch
    // appears in `finish`, when the server's reply cannot be opened with the keys derived from
    // this password.
    ASSERT_TRUE(client);
    const auto server =
        OpaqueLoginServer::respond(setup_of(vector), *record, vector.bytes("credential_identifier"),
                                   client->ke1(), config, server_draws(vector));
    ASSERT_TRUE(server);
    const auto ke2 = read_ke2(server->ke2());
    ASSERT_TRUE(ke2);
    EXPECT_EQ(client->finish(wrong, *ke2, config).error(), OpaqueError::InvalidLogin);

    Bytes ke3 = vector.bytes("KE3");
    ke3[5] ^= 0x40;
    EXPECT_EQ(server->finish(ke3).error(), OpaqueError::InvalidLogin);
}

// The three parameterised tests run once for each name, which makes six cases.
INSTANTIATE_TEST_SUITE_P(Rfc, RealVectors, ::testing::Values("real-1", "real-2"));

// No client takes part: KE1 comes straight from the vector. The record is built from a public key
// and a masking key, without an upload, and the server answers with it as with a real one.
TEST(FakeVector, UnknownClientGetsTheFakeKe2) {
    const TestVector vector = vectors_named(kOpaque, "fake-1").at(0);
    const Bytes masking_key = vector.bytes("masking_key");
    const RegistrationRecord record = testing::fake_registration_record(
        array_of<kElementBytes>(vector.bytes("client_public_key")),
        fixed<kOpaqueKeyBytes>(masking_key));
    const auto server =
        OpaqueLoginServer::respond(setup_of(vector), record, vector.bytes("credential_identifier"),
                                   vector.bytes("KE1"), config_of(vector), server_draws(vector));
    ASSERT_TRUE(server);
    EXPECT_EQ(of(server->ke2()), vector.hex("KE2"));
}

// A wrong length and an invalid encoding both give `Internal`, while the identity has an error of
// its own. A KE2 is 320 bytes, so the rows with 319 and 321 miss by one on either side.
TEST(Ke2Reading, RefusesWrongSizesBadElementsAndTheIdentity) {
    const Bytes ke2 = vectors_named(kOpaque, "real-1").at(0).bytes("KE2");
    struct Case {
        const char* name;
        Bytes bytes;
        OpaqueError error;
    };
    Bytes identity = ke2;
    // The identity element encodes as all zeros. KE2 begins with the evaluated element, so this
    // replaces that one and leaves the rest valid.
    std::fill_n(identity.begin(), kElementBytes, 0);
    Bytes identity_keyshare = ke2;
    // The server's key share follows the evaluated element, the masking nonce, the masked response
    // and the server nonce: 32 + 32 + 128 + 32 = 224.
    std::fill_n(identity_keyshare.begin() + 224, kElementBytes, 0);
    Bytes not_an_element = ke2;
    not_an_element[0] = 0x01;  // non-canonical: the encoding's low bit is set
    const std::vector<Case> cases = {
        {"319 bytes", Bytes(ke2.begin(), ke2.end() - 1), OpaqueError::Internal},
        {"321 bytes",
         [&] {
             Bytes b = ke2;
             b.push_back(0);
             return b;
         }(),
         OpaqueError::Internal},
        {"no element", not_an_element, OpaqueError::Internal},
        {"identity evaluated", identity, OpaqueError::IdentityElement},
        {"identity key share", identity_keyshare, OpaqueError::IdentityElement},
    };
    for (const Case& c : cases) EXPECT_EQ(read_ke2(c.bytes).error(), c.error) << c.name;
}

TEST(RegistrationResponse, RefusesWrongSizesAndTheIdentity) {
    const TestVector vector = vectors_named(kOpaque, "real-1").at(0);
    const Bytes password = vector.bytes("password");
    const auto client = OpaqueRegistrationClient::start(
        password, client_draws(vector, "blind_registration", "envelope_nonce"));
    ASSERT_TRUE(client);
    Bytes response = vector.bytes("registration_response");
    Bytes identity_key = response;
    // The response is the evaluated element followed by the server's public key, so this zeroes
    // the key and keeps the element valid.
    std::fill(identity_key.begin() + kElementBytes, identity_key.end(), 0);
    const OpaqueConfig config = config_of(vector);
    // A wrong length gives `Serialization` here, whereas `read_ke2` reports `Internal` for the
    // same kind of mistake.
    EXPECT_EQ(client->finish(password, Bytes(response.begin(), response.end() - 1), config).error(),
              OpaqueError::Serialization);
    EXPECT_EQ(client->finish(password, identity_key, config).error(), OpaqueError::IdentityElement);
}

}  // namespace
}  // namespace velmora::cp_client::opaque_client_test
