#pragma once
// The requests the shell hands over on a command line: "--versioni", "--pin-offline",
// "--unpin-offline", "--esporta" and "--importa", each followed by one path. They become events
// for the page, which does the work through its commands; nothing here touches a disk.
//
// Each handler takes the full argument list (program path first), looks for the first argument
// equal to its flag byte for byte and takes the one after it as the path; a flag that is absent
// or last does nothing. A path is first put in its Windows form (windows_drive_path) and then
// located on the mounted disks:
//   - versions: "open-file-versions" {space, name, path}, or "open-file-versions-error";
//   - pin: "--pin-offline" first, "--unpin-offline" only when pin yields no path; on a "cloud"
//     disk "offline-pin-request" {space, name, path, pinned}, on any other disk the local-disk
//     text as "offline-pin-error", on none the not-mounted text;
//   - export: queued in arrival order under a generation that only grows, and a thread started
//     per request ("failed to spawn thread" ends the process) that waits 1.2 s on the shell's
//     clock; only the newest request's thread sends the batch, one "export-request"
//     {space, name, radici} per disk in the order of its first request; on no disk
//     "export-error";
//   - import: the path replaces any pending import and "import-request" (null) is sent; the
//     page takes it with "richiesta_importazione".
//
// ShellRequests carries what the handlers reach: the event sink, the locator, the two queues
// and the clock. shell_requests(app) gives the real ones; tests give their own. on_second_instance
// is the framework's single-instance callback (main thread): window to the front, then the four
// handlers in order, each relative path after a flag first joined to the later start's working
// folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/app/app_state.hpp>
#include <velmora/app/locked.hpp>
#include <velmora/app/mounted_file.hpp>
#include <velmora/app/shell_clock.hpp>
#include <velmora/desktop/desktop_app.hpp>

namespace velmora::app {

inline constexpr const char* kNotOnMountedDisk = "Non è un file su un disco Velmora montato.";
inline constexpr const char* kOfflineOnlyForCloud =
    "La disponibilità offline si applica solo ai dischi cloud (modalità Cached). I dischi locali "
    "sono già interamente disponibili offline.";
inline constexpr ShellClock::duration kExportGrouping =
    std::chrono::seconds(1) + std::chrono::nanoseconds(200'000'000);

struct ShellRequests {
    // Sends to every page; a failure is ignored.
    std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit;
    // The mounted disk holding a Windows path.
    std::function<std::optional<MountedFile>(std::string_view windows_path)> locate;
    std::shared_ptr<Locked<ExportQueue>> export_queue;
    std::shared_ptr<Locked<std::optional<std::string>>> pending_import;
    // The clock the export grouping waits on.
    std::shared_ptr<ShellClock> clock = std::make_shared<SteadyShellClock>();
};

// Over the run's AppState; none when the run manages no AppState.
[[nodiscard]] std::optional<ShellRequests> shell_requests(desktop::App& app);

void handle_versions_request(const ShellRequests& shell, const std::vector<std::string>& args);
void handle_offline_pin_request(const ShellRequests& shell, const std::vector<std::string>& args);
void handle_export_request(const ShellRequests& shell, const std::vector<std::string>& args);
void handle_import_request(const ShellRequests& shell, const std::vector<std::string>& args);
// The four handlers in order.
void handle_shell_requests(const ShellRequests& shell, const std::vector<std::string>& args);

// Waits until `due` on shell.clock, then sends the batch when `generation` is still the
// newest.
void export_request_flush(const ShellRequests& shell, std::uint64_t generation,
                          ShellClock::time_point due);

void on_second_instance(desktop::App& app, std::vector<std::string> args,
                        std::filesystem::path folder);

// This process's own command line at start-up, handled as a second start's would be.
void handle_command_line(desktop::App& app, const std::vector<std::string>& arguments);

}  // namespace velmora::app
