// velmora-fake-account-service: the fake account service of the tests as a program, for trying
// the application by hand and for tests that start it as a child process. It serves on
// 127.0.0.1, at a free port or at --port N, prints "http://127.0.0.1:N" as its first line, then
// one line per request with its method and path (never a query or a body, which carry account
// data), and stops on SIGINT or SIGTERM. --relying-party ORIGIN verifies passkeys for that https
// origin (its host the relying party), --step-up makes policy changes and passkey removals wait
// for a fresh second factor, --second-factor EMAIL makes that account's sign-ins ask for one
// once a passkey is registered, and --verification-code CODE is the code that verifies the
// account's e-mail. --manifest FILE serves that file as the promotions manifest, --asset
// ID=FILE serves the file's bytes as the image ID, and --latency MS delays every reply.

#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <velmora/cp-client/passkey_origin.hpp>
#include <velmora/cp-client/testing/fake_account_service.hpp>

namespace {

struct ProgramOptions {
    unsigned short port = 0;
    std::optional<velmora::cp_client::PasskeyOrigin> relying_party;
    bool step_up = false;
    std::vector<std::string> second_factor;
    std::optional<std::string> verification_code;
    std::optional<std::string> manifest;
    std::vector<std::pair<std::string, std::string>> assets;
    unsigned latency_ms = 0;
};

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

template <typename Number>
bool read_number(std::string_view value, Number& number) {
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    return error == std::errc{} && end == value.data() + value.size();
}

bool read_options(int argc, char** argv, ProgramOptions& options) {
    for (int at = 1; at < argc; ++at) {
        const std::string_view argument = argv[at];
        if (argument == "--port" && at + 1 < argc) {
            if (!read_number(argv[++at], options.port)) return false;
        } else if (argument == "--latency" && at + 1 < argc) {
            if (!read_number(argv[++at], options.latency_ms)) return false;
        } else if (argument == "--manifest" && at + 1 < argc) {
            options.manifest = read_file(argv[++at]);
            if (!options.manifest) return false;
        } else if (argument == "--asset" && at + 1 < argc) {
            const std::string_view value = argv[++at];
            const std::size_t equals = value.find('=');
            if (equals == 0 || equals == std::string_view::npos) return false;
            std::optional<std::string> bytes = read_file(std::string(value.substr(equals + 1)));
            if (!bytes) return false;
            options.assets.emplace_back(std::string(value.substr(0, equals)), std::move(*bytes));
        } else if (argument == "--relying-party" && at + 1 < argc) {
            auto origin = velmora::cp_client::parse_passkey_origin(argv[++at]);
            if (!origin) return false;
            options.relying_party = std::move(*origin);
        } else if (argument == "--step-up") {
            options.step_up = true;
        } else if (argument == "--second-factor" && at + 1 < argc) {
            options.second_factor.emplace_back(argv[++at]);
        } else if (argument == "--verification-code" && at + 1 < argc) {
            options.verification_code = argv[++at];
        } else {
            return false;
        }
    }
    return true;
}

void print_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Prints the requests from `from` on; gives how many there are now.
std::size_t print_requests(const velmora::cp_client::testing::FakeAccountService& service,
                           std::size_t from) {
    const auto requests = service.requests();
    for (std::size_t at = from; at < requests.size(); ++at) {
        const std::string_view target = requests[at].target;
        print_line(requests[at].method + " " + std::string(target.substr(0, target.find('?'))));
    }
    return requests.size();
}

}  // namespace

int main(int argc, char** argv) {
    ProgramOptions options;
    if (!read_options(argc, argv, options)) {
        std::fputs("uso: velmora-fake-account-service [--port N] [--relying-party ORIGINE] "
                   "[--step-up] [--second-factor EMAIL]... [--verification-code CODICE] "
                   "[--manifest FILE] [--asset ID=FILE]... [--latency MS]\n",
                   stderr);
        return 2;
    }
    // Blocked before the server's threads start, so they inherit the mask and only the wait
    // below takes the signals.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    try {
        velmora::cp_client::testing::FakeAccountService service(options.port);
        if (options.relying_party) {
            service.mfa().set_relying_party(options.relying_party->host,
                                            options.relying_party->serialised);
        }
        service.mfa().require_step_up(options.step_up);
        if (options.verification_code) service.set_verification_code(*options.verification_code);
        if (options.manifest) service.promotions().set_manifest(*options.manifest);
        for (auto& [id, bytes] : options.assets) service.promotions().set_asset(id, std::move(bytes));
        service.set_latency(std::chrono::milliseconds(options.latency_ms));
        print_line(service.base_url());
        std::size_t printed = 0;
        const timespec look_again{.tv_sec = 0, .tv_nsec = 50'000'000};
        while (sigtimedwait(&stop_signals, nullptr, &look_again) < 0) {
            printed = print_requests(service, printed);
            if (service.mfa().passkeys().empty()) continue;
            for (const std::string& email : options.second_factor) {
                service.sign_in().set_policy(
                    email, {.answer = velmora::cp_client::testing::FinishAnswer::Ticket});
            }
        }
        print_requests(service, printed);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "velmora-fake-account-service: %s\n", failure.what());
        return 1;
    }
    return 0;
}
