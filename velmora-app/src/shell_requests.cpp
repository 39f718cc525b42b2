/*
 * Carries out requests that arrive as command-line flags, either from this process's own start or
 * from a later start passed on to it. Both entry points build a ShellRequests from the app and run
 * the same four handlers, which find the path after their flag and emit an event. Exports take a
 * longer way: they are queued, and a thread per request waits for the burst to end, so that files
 * selected together go out as one event per disk.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <system_error>
#include <thread>
#include <velmora/app/data_folder.hpp>
#include <velmora/app/shell_records.hpp>
#include <velmora/app/shell_requests.hpp>
#include <velmora/app/window_actions.hpp>
#include <velmora/winfsp/mount_root.hpp>

namespace velmora::app {
namespace {

using nlohmann::ordered_json;

// The path after the first argument equal to `flag`; none when the flag is absent or last.
std::optional<std::string> flag_path(const std::vector<std::string>& args, std::string_view flag) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != flag) continue;
        if (i + 1 == args.size()) return std::nullopt;
        return args[i + 1];
    }
    return std::nullopt;
}

// Disks keep the order of their first request, and paths the order of arrival: (cloud, A, x),
// (local, B, y), (cloud, A, z) give A with x and z, then B with y.
std::vector<ExportRequestPayload> group_by_disk(const std::vector<ExportRequest>& requests) {
    std::vector<ExportRequestPayload> groups;
    for (const ExportRequest& request : requests) {
        auto group = std::ranges::find_if(groups, [&](const ExportRequestPayload& g) {
            return g.space == request.space && g.name == request.name;
        });
        if (group == groups.end()) {
            groups.push_back({request.space, request.name, {}});
            // The push may have moved the vector's storage, so the iterator is taken again.
            group = std::prev(groups.end());
        }
        group->radici.push_back(request.path);
    }
    return groups;
}

bool is_request_flag(std::string_view argument) {
    return argument == "--versioni" || argument == "--pin-offline" ||
           argument == "--unpin-offline" || argument == "--esporta" || argument == "--importa";
}

// A later start's paths as the user typed them name files in that start's folder: each relative
// path after a flag is joined to it. Flags stay as they are, so each handler finds the same one.
std::vector<std::string> paths_from(std::vector<std::string> args,
                                    const std::filesystem::path& folder) {
    // Written as i + 1 < size because size - 1 would wrap around on an empty list.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        std::string& path = args[i + 1];
        // In "--esporta --importa b.txt" the second flag is not a path and stays as it is, then
        // b.txt is joined on the next turn. An empty path is left alone, since joining would turn
        // it into the folder itself.
        if (!is_request_flag(args[i]) || is_request_flag(path) || path.empty()) continue;
        if (std::filesystem::path(path).is_relative()) path = (folder / path).string();
    }
    return args;
}

void start_flush_thread(const ShellRequests& shell, std::uint64_t generation,
                        ShellClock::time_point due) {
    try {
        // std::thread copies its arguments, so the detached thread does not depend on the caller's
        // ShellRequests.
        std::thread(export_request_flush, shell, generation, due).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

}  // namespace

// Returns none when the app manages no state, and the entry points then handle no request. The
// lambdas capture app and state by value because the flush thread may call them after the caller
// has returned.
std::optional<ShellRequests> shell_requests(desktop::App& app) {
    auto state = app.state<AppState>();
    if (!state) return std::nullopt;
    return ShellRequests{[app](std::string_view event, const ordered_json& payload) {
                             app.emit_ordered(event, payload);
                         },
                         [state](std::string_view path) {
                             return locate_mounted_file(
                                 *state, windows_drive_path(winfsp::mount_root(data_dir()), path));
                         },
                         state->export_queue, state->pending_import, state->shell_clock};
}

void handle_versions_request(const ShellRequests& shell, const std::vector<std::string>& args) {
    const auto path = flag_path(args, "--versioni");
    if (!path) return;
    if (const auto file = shell.locate(*path))
        shell.emit("open-file-versions", FileVersionsRequest{file->space, file->name, file->path});
    else
        shell.emit("open-file-versions-error", kNotOnMountedDisk);
}

void handle_offline_pin_request(const ShellRequests& shell, const std::vector<std::string>& args) {
    bool pinned = true;
    // Pinning wins when both flags carry a path: the unpin flag is looked up only if this search
    // finds none.
    auto path = flag_path(args, "--pin-offline");
    if (!path) {
        pinned = false;
        path = flag_path(args, "--unpin-offline");
    }
    if (!path) return;
    const auto file = shell.locate(*path);
    if (!file) return shell.emit("offline-pin-error", kNotOnMountedDisk);
    if (file->space != "cloud") return shell.emit("offline-pin-error", kOfflineOnlyForCloud);
    shell.emit("offline-pin-request",
               OfflinePinRequest{file->space, file->name, file->path, pinned});
}

void handle_export_request(const ShellRequests& shell, const std::vector<std::string>& args) {
    const auto path = flag_path(args, "--esporta");
    if (!path) return;
    const auto file = shell.locate(*path);
    if (!file) return shell.emit("export-error", kNotOnMountedDisk);
    // Measured from the request itself, so time spent on the queue's lock or on starting the
    // thread does not lengthen the wait.
    const auto due = shell.clock->now() + kExportGrouping;
    // The request and its new generation go in under one lock, so a flush cannot see one without
    // the other. Three files in quick succession, starting from generation 0, leave it at 3: the
    // threads holding 1 and 2 find a mismatch and send nothing, and the thread holding 3 takes all
    // three requests.
    const std::uint64_t generation = shell.export_queue->with([&](ExportQueue& queue) {
        queue.requests.push_back({file->space, file->name, file->path});
        return ++queue.generation;
    });
    start_flush_thread(shell, generation, due);
}

void handle_import_request(const ShellRequests& shell, const std::vector<std::string>& args) {
    auto path = flag_path(args, "--importa");
    if (!path) return;
    // Stored before the event goes out, because the event carries no path: a receiver has to find
    // it here. A newer request replaces a path still waiting.
    shell.pending_import->with(
        [&](std::optional<std::string>& pending) { pending = std::move(*path); });
    shell.emit("import-request", nullptr);
}

void handle_shell_requests(const ShellRequests& shell, const std::vector<std::string>& args) {
    handle_versions_request(shell, args);
    handle_offline_pin_request(shell, args);
    handle_export_request(shell, args);
    handle_import_request(shell, args);
}

void export_request_flush(const ShellRequests& shell, std::uint64_t generation,
                          ShellClock::time_point due) {
    shell.clock->sleep_until(due);
    // The generation keeps growing, so a late thread of an older burst never takes a newer one.
    auto batch = shell.export_queue->with([&](ExportQueue& queue) -> std::vector<ExportRequest> {
        if (queue.generation != generation) return {};
        return std::exchange(queue.requests, {});
    });
    // Emitting happens after the queue's lock is released, so new requests are not held up. An
    // outdated thread has an empty batch here, hence no groups and no event.
    for (const ExportRequestPayload& group : group_by_disk(batch))
        shell.emit("export-request", group);
}

void on_second_instance(desktop::App& app, std::vector<std::string> args,
                        std::filesystem::path folder) {
    show_main_window(app);
    if (const auto shell = shell_requests(app))
        handle_shell_requests(*shell, paths_from(std::move(args), folder));
}

// Arguments of this process go on unchanged, without paths_from, as no other start's folder is
// involved.
void handle_command_line(desktop::App& app, const std::vector<std::string>& arguments) {
    if (const auto shell = shell_requests(app)) handle_shell_requests(*shell, arguments);
}

}  // namespace velmora::app
