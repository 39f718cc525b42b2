// velmora-run: the local space's disk "Disco" as a drive, until interrupted. On the first run
// it creates the local account with a password typed twice; later runs unlock it. The drive is
// the folder "V" under the mount root; SIGINT or SIGTERM unmount it (the unmount sequence
// saves the disk) and end the program.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/state/account_storage.hpp>
#include <velmora/state/diag_log_path.hpp>
#include <velmora/state/local_account.hpp>
#include <velmora/state/storage_diag_log.hpp>
#include <velmora/storage/local_stores.hpp>
#include <velmora/winfsp/mount_root.hpp>

#include "terminal_password.hpp"

namespace velmora::app {
namespace {

constexpr const char* kDiskName = "Disco";
constexpr const char* kDriveLetter = "V:";

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "velmora-run: %s\n", text.c_str());
    std::exit(1);
}

// The data folder: the local application data folder (LOCALAPPDATA, else XDG_DATA_HOME, else
// ~/.local/share) with "Velmora".
std::filesystem::path data_folder() {
    const auto log = state::default_diag_log_path();
    if (!log) fail("nessuna cartella dati (imposta HOME o LOCALAPPDATA)");
    return log->parent_path();
}

// SIGINT and SIGTERM, blocked in every thread so that the main thread waits for them.
sigset_t stopping_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// The signals stay blocked while the user types, so the terminal's echo is always restored;
// the end of input (Ctrl+D) gives up.
crypto::LockedText ask_password(const char* prompt) {
    auto password = read_password(prompt);
    if (!password) fail("password non letta");
    return std::move(*password);
}

crypto::LockedKey unlock_or_create(const std::shared_ptr<storage::BlobStore>& store) {
    const auto found = mount::run_on_mount_runtime(state::find_account_record(store));
    if (!found) fail(found.error().message());
    if (*found) {
        const crypto::LockedText password = ask_password("Password: ");
        auto key = mount::run_on_mount_runtime(state::unlock_account(store, password.view()));
        if (!key) fail(key.error().message());
        return std::move(*key);
    }
    std::printf("Nessun account locale: ne creo uno.\n");
    std::fflush(stdout);
    const crypto::LockedText password = ask_password("Nuova password: ");
    const crypto::LockedText again = ask_password("Ripeti la password: ");
    if (password.view() != again.view()) fail("le password non coincidono");
    auto key = mount::run_on_mount_runtime(state::create_account(store, password.view()));
    if (!key) fail(key.error().message());
    return std::move(*key);
}

int run() {
    // Before any thread starts, so that every thread inherits the mask.
    const sigset_t stopping = stopping_signals();
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);

    const std::filesystem::path data = data_folder();
    state::install_storage_diag_sink(data / "velmora-diag.log");
    auto local = storage::open_local_backend(data / "space");
    if (!local) fail("backend locale: " + local.error());

    auto master_key = std::make_shared<const crypto::LockedKey>(unlock_or_create(local->store));
    std::shared_ptr<engine::Space> space =
        engine::new_space(master_key, local->store, local->backend);
    engine::set_space_default_redundancy(*space, 1, 0);
    auto disk = mount::run_on_mount_runtime(engine::open_disk(*space, kDiskName));
    if (!disk) fail(disk.error().message());

    const winfsp::HostSettings host{.mount_root = winfsp::mount_root(data)};
    auto handle = mount::mount_disk_thread(std::move(*disk), kDriveLetter, mount::SnapshotPolicy{},
                                           std::nullopt, host);
    if (!handle) fail(mount::mount_init_error_text(handle.error()));
    std::printf("Disco \"%s\" montato in %s (Ctrl+C per smontare)\n", kDiskName,
                winfsp::drive_folder(host.mount_root, u"V:")->c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopping, &received);
    std::printf("Smonto il disco...\n");
    handle->reset();
    std::printf("Disco smontato.\n");
    return 0;
}

}  // namespace
}  // namespace velmora::app

int main() {
    return velmora::app::run();
}
