// The service commands against the fake account service on 127.0.0.1: ads_fetch with a fresh
// cache for 1, 4 and 8 creatives, each with an image the service serves at once or after
// 500 ms (the images are fetched one after another, so the wait adds up), and send_diag_report
// with the 50 log lines a report carries at most. Prints the times; never fails.

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/app/config_file.hpp>
#include <velmora/commands/service/diag_report_commands.hpp>
#include <velmora/commands/service/promotion_commands.hpp>
#include <velmora/cp-client/testing/fake_account_service.hpp>
#include <velmora/state/diag_log.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

namespace {

namespace app = velmora::app;
namespace commands = velmora::commands;
using velmora::cp_client::testing::FakeAccountService;
using velmora::cp_client::testing::RouteFault;
using velmora::storage::testing::run_task;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRounds = 3;

double millis_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string manifest_of(int creatives) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < creatives; ++i) {
        std::string id = "c";
        id += std::to_string(i);
        list.push_back({{"id", id},
                        {"kind", "banner"},
                        {"headline", "Più spazio per i tuoi dischi"},
                        {"asset_id", "immagine"},
                        {"target_url", "https://velmora.example/offerta"}});
    }
    return nlohmann::json({{"schema", 1},
                           {"enabled", true},
                           {"ttl_secs", 600},
                           {"slots",
                            {{{"slot", "main_footer"},
                              {"rules", nlohmann::json::object()},
                              {"creatives", list}}}}})
        .dump();
}

void bench_ads_fetch(FakeAccountService& service, const std::filesystem::path& config_path) {
    // A PNG of 32 KiB, the size of a banner.
    service.promotions().set_asset("immagine",
                                   std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32'760, 'x'));
    for (const auto image_delay : {0ms, 500ms}) {
        service.clear_faults();
        service.script(RouteFault{.method = "GET", .path = "/v1/ads/asset", .delay = image_delay});
        for (const int creatives : {1, 4, 8}) {
            service.promotions().set_manifest(manifest_of(creatives));
            double total = 0;
            std::size_t shown = 0;
            for (int round = 0; round < kRounds; ++round) {
                // A state of its own each round, so its promotions cache starts empty.
                const auto fresh = app::new_app_state(config_path, app::Session{});
                const auto start = Clock::now();
                const commands::AdsFetchResult result = run_task(commands::ads_fetch(*fresh));
                total += millis_since(start);
                shown = result.slots.empty() ? 0 : result.slots[0].creatives.size();
            }
            std::printf("ads_fetch creatives=%d image_delay_ms=%lld shown=%zu mean_ms=%.1f\n",
                        creatives, static_cast<long long>(image_delay.count()), shown,
                        total / kRounds);
        }
    }
    service.clear_faults();
}

void bench_diag_report(FakeAccountService& service, app::AppState& state,
                       const std::filesystem::path& log) {
    for (std::size_t i = 0; i < velmora::state::kDiagRingLines; ++i) {
        velmora::state::diag_log_line(log, "[2026-01-01 10:00:00] copia di file#" +
                                               std::to_string(i) +
                                               " da C:\\Utenti\\anna\\Documenti\\relazione.docx "
                                               "verso «Disco» riuscita in 12 ms\n");
    }
    constexpr int kReports = 20;
    const auto start = Clock::now();
    for (int i = 0; i < kReports; ++i) {
        const auto sent = run_task(commands::send_diag_report(state, "errore di prova"));
        if (!sent) std::printf("send_diag_report failed: %s\n", sent.error().c_str());
    }
    std::printf("send_diag_report lines=50 reports=%d mean_ms=%.2f body_bytes=%zu\n", kReports,
                millis_since(start) / kReports, service.requests().back().body.size());
}

}  // namespace

int main() {
    const velmora::storage::testing::TempFolder folder;
    const auto log = folder.path() / "diag.log";
    ::setenv("VELMORA_DIAG_FILE", log.c_str(), 1);
    FakeAccountService service;
    auto state = app::new_app_state(folder.path() / "config.json", app::Session{});
    app::Config config = app::default_config();
    config.cp_url_override = service.base_url();
    if (!app::save_config(state->config_path, config)) {
        std::printf("the configuration could not be written\n");
        return 0;
    }
    bench_ads_fetch(service, state->config_path);
    bench_diag_report(service, *state, log);
    return 0;
}
