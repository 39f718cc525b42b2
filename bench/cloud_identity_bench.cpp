// The sign-in's cloud identity establishment against the fake account service on loopback,
// with real costs: the wall time of establish_cloud_identity for a new account (registration)
// and for a later sign-in, with 0, 50 and 150 ms added to every request, the count of requests
// each sends one after the other, and the time of each Argon2id run (the OPAQUE stretch, the
// local password check, the unlock of the account's record). Prints figures; never fails.

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <velmora/app/cloud_identity.hpp>
#include <velmora/app/open_space.hpp>
#include <velmora/cp-client/cp_client.hpp>
#include <velmora/cp-client/opaque_ksf.hpp>
#include <velmora/cp-client/testing/fake_account_service.hpp>
#include <velmora/state/local_account.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/scoped_env.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace {

namespace app = velmora::app;
using Clock = std::chrono::steady_clock;
using velmora::storage::testing::run_task;

constexpr std::string_view kEmail = "bench@example.com";
constexpr std::string_view kPassword = "password del banco";

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One sign-in's figures: its wall time, and how far the service's request log grew while it ran.
struct Run {
    double ms = 0;
    std::size_t requests = 0;
};

// One latency's fixture, with its own folder, service and session. The first sign_in on it
// registers the account and a later one finds it there, so a second registration needs a new
// Bench.
class Bench {
  public:
    // The environment is pointed into the temporary folder before the stores open. The local
    // account gets the same password sign_in later gives, and its key opens the local space.
    explicit Bench(std::chrono::milliseconds latency) {
        env_.set("LOCALAPPDATA", folder_.path().string());
        env_.set("VELMORA_DIAG_FILE", (folder_.path() / "diag.log").string());
        auto stores = velmora::storage::open_local_backend(folder_.path() / "space");
        session_.local_store = stores->store;
        session_.local_backend = stores->backend;
        session_.user_key = std::make_shared<const velmora::crypto::LockedKey>(
            *run_task(velmora::state::create_account(session_.local_store, kPassword)));
        session_.local_space =
            app::open_space(session_.user_key, session_.local_store, session_.local_backend);
        service_.set_latency(latency);
    }

    // Requests are counted by difference, since the service's log keeps growing across calls: 4
    // entries before and 9 after give 5.
    Run sign_in() {
        const std::size_t before = service_.requests().size();
        const std::string base_url = service_.base_url();
        app::CloudIdentityOptions options{.blocking_pool = blocking_.get_executor()};
        // Wraps the real stretch only to time it. Each run overwrites ksf_ms_, so the last one
        // counts. Capturing this is sound because sign_in does not return before the coroutine has
        // ended.
        options.opaque.ksf = [this](auto input) {
            const auto start = Clock::now();
            auto stretched = velmora::cp_client::argon2id_ksf(input);
            ksf_ms_ = ms_since(start);
            return stretched;
        };
        const auto start = Clock::now();
        // The coroutine runs on runtime_ while get() blocks the calling thread, which keeps
        // base_url and session_ alive for it.
        const auto outcome =
            boost::asio::co_spawn(runtime_,
                                  app::establish_cloud_identity(session_, base_url, kEmail,
                                                                kPassword, std::move(options)),
                                  boost::asio::use_future)
                .get();
        const double ms = ms_since(start);
        // A failure is printed but the figures are still returned; they then describe the failed
        // attempt.
        if (!outcome) fmt::print("  sign-in failed: {}\n", outcome.error());
        return {ms, service_.requests().size() - before};
    }

    // The stretch of the latest sign_in, or 0 before one has run it.
    double ksf_ms() const { return ksf_ms_; }

    double local_unlock_ms() {
        const auto start = Clock::now();
        (void)run_task(velmora::state::unlock_account(session_.local_store, kPassword));
        return ms_since(start);
    }

    // The client and its token are made before the clock starts. The unlock reads through the
    // service, so any set latency would be part of the time.
    double cloud_unlock_ms() {
        auto client = velmora::cp_client::cp_client_new(
            service_.base_url(), velmora::crypto::LockedText(service_.issue_token()));
        const auto start = Clock::now();
        (void)run_task(velmora::state::unlock_account(client, kPassword));
        return ms_since(start);
    }

  private:
    velmora::storage::testing::TempFolder folder_;
    velmora::storage::testing::ScopedEnv env_;
    velmora::cp_client::testing::FakeAccountService service_;
    app::Session session_;
    double ksf_ms_ = 0;
    // Declared last, so destroyed first: the pools join their threads while the session, service
    // and folder still exist.
    boost::asio::thread_pool runtime_{1};
    boost::asio::thread_pool blocking_{1};
};

}  // namespace

int main() {
    fmt::print("establish_cloud_identity against the fake account service (real costs)\n");
    for (const int latency : {0, 50, 150}) {
        Bench bench{std::chrono::milliseconds(latency)};
        // Order matters: this call creates the account that the next one signs in to.
        const Run registration = bench.sign_in();
        const Run sign_in = bench.sign_in();
        fmt::print(
            "  +{:3} ms a request: new account {:7.1f} ms ({} requests), "
            "sign-in {:7.1f} ms ({} requests)\n",
            latency, registration.ms, registration.requests, sign_in.ms, sign_in.requests);
        // Printed only without added latency, so that cloud_unlock_ms is not swelled by delayed
        // requests. ksf_ms here is the second sign-in's stretch.
        if (latency == 0) {
            fmt::print(
                "  Argon2id: OPAQUE stretch {:.1f} ms, local check {:.1f} ms, "
                "cloud unlock {:.1f} ms\n",
                bench.ksf_ms(), bench.local_unlock_ms(), bench.cloud_unlock_ms());
        }
    }
}
