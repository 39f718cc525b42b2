// Client CPU time of the password sign-in's OPAQUE steps with the real configuration (Argon2id
// of 19456 KiB, 2 passes, 1 lane): the login's start (KE1) and finish (KE3, which runs the
// stretch), a whole registration, and the stretch alone. The server's part is made once,
// outside the timed loops. Google Benchmark prints the figures; nothing fails on a time.

#include <benchmark/benchmark.h>

#include <array>
#include <string_view>
#include <velmora/cp-client/opaque_client.hpp>
#include <velmora/cp-client/testing/opaque_server.hpp>

namespace {

namespace cp = velmora::cp_client;

constexpr std::string_view kPassword = "cavallo batteria graffetta";
constexpr std::string_view kEmail = "ada@example.com";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An account registered with the real configuration, as the server keeps it.
struct Account {
    cp::testing::ServerSetup setup = cp::testing::fresh_server_setup();
    cp::testing::RegistrationRecord record;

    Account() {
        const auto client =
            cp::OpaqueRegistrationClient::start(bytes_of(kPassword), cp::fresh_client_randomness());
        const auto response =
            cp::testing::registration_response(setup, client->request(), bytes_of(kEmail));
        const auto upload = client->finish(bytes_of(kPassword), *response, {});
        record = std::move(*cp::testing::read_registration_upload(upload->upload));
    }
};

void LoginStart(benchmark::State& state) {
    for (auto _ : state) {
        auto client =
            cp::OpaqueLoginClient::start(bytes_of(kPassword), cp::fresh_client_randomness());
        benchmark::DoNotOptimize(client);
    }
}

void LoginFinish(benchmark::State& state) {
    const Account account;
    const auto client =
        cp::OpaqueLoginClient::start(bytes_of(kPassword), cp::fresh_client_randomness());
    const auto server = cp::testing::OpaqueLoginServer::respond(
        account.setup, account.record, bytes_of(kEmail), client->ke1(), {},
        cp::testing::fresh_server_randomness());
    const auto ke2 = cp::read_ke2(server->ke2());
    for (auto _ : state) {
        auto finish = client->finish(bytes_of(kPassword), *ke2, {});
        if (!finish) state.SkipWithError("the finish failed");
        benchmark::DoNotOptimize(finish);
    }
}

void Registration(benchmark::State& state) {
    const auto setup = cp::testing::fresh_server_setup();
    for (auto _ : state) {
        const auto client =
            cp::OpaqueRegistrationClient::start(bytes_of(kPassword), cp::fresh_client_randomness());
        state.PauseTiming();
        const auto response =
            cp::testing::registration_response(setup, client->request(), bytes_of(kEmail));
        state.ResumeTiming();
        auto upload = client->finish(bytes_of(kPassword), *response, {});
        benchmark::DoNotOptimize(upload);
    }
}

void Argon2idStretch(benchmark::State& state) {
    std::array<std::uint8_t, cp::kStretchBytes> input{};
    input[0] = 1;
    for (auto _ : state) {
        auto stretched = cp::argon2id_ksf(input);
        benchmark::DoNotOptimize(stretched);
    }
}

BENCHMARK(LoginStart)->Unit(benchmark::kMicrosecond);
BENCHMARK(LoginFinish)->Unit(benchmark::kMillisecond);
BENCHMARK(Registration)->Unit(benchmark::kMillisecond);
BENCHMARK(Argon2idStretch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
