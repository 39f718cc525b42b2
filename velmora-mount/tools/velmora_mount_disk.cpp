// velmora-mount-disk: mounts the disk "Disco" of a local space kept in a folder, for the
// mount tests, which run it as a separate process so that they can also kill it.
//
//   velmora-mount-disk <data folder> <mount root> <drive letter> [open-handle wait in ms]
//
// The space's key is a random key kept in "<data folder>/test-key" (made on the first run).
// Prints "montato" once the drive is up; SIGTERM or SIGINT unmount it and end the program with
// status 0. A drive that cannot be started prints the mount error and ends with status 2.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <velmora/core/disk_opening.hpp>
#include <velmora/core/space.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/storage/local_stores.hpp>

namespace {

using namespace velmora;

[[noreturn]] void fail(const std::string& text, int status = 1) {
    std::fprintf(stderr, "velmora-mount-disk: %s\n", text.c_str());
    std::exit(status);
}

crypto::LockedKey space_key(const std::filesystem::path& data) {
    std::array<std::uint8_t, 32> bytes{};
    const std::filesystem::path file = data / "test-key";
    if (std::ifstream in(file, std::ios::binary); in) {
        in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
        if (in.gcount() != static_cast<std::streamsize>(bytes.size())) fail("chiave illeggibile");
    } else {
        crypto::random_bytes(bytes);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != 32 || ::fsync(fd) != 0) {
            fail("chiave non scritta");
        }
        ::close(fd);
    }
    crypto::LockedKey key(bytes);
    bytes.fill(0);
    return key;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) fail("uso: velmora-mount-disk <dati> <radice> <lettera> [attesa ms]");
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);

    const std::filesystem::path data = argv[1];
    std::filesystem::create_directories(data);
    auto local = storage::open_local_backend(data / "space");
    if (!local) fail("backend locale: " + local.error());
    auto key = std::make_shared<const crypto::LockedKey>(space_key(data));
    auto space = core::new_space(key, local->store, local->backend);
    core::set_space_default_redundancy(*space, 1, 0);
    auto disk = mount::run_on_mount_runtime(core::open_disk(*space, "Disco"));
    if (!disk) fail(disk.error().message());

    winfsp::HostSettings host{.mount_root = argv[2]};
    if (argc > 4) host.open_handle_wait = std::chrono::milliseconds(std::atoi(argv[4]));
    auto handle = mount::mount_disk_thread(std::move(*disk), argv[3], mount::SnapshotPolicy{},
                                           std::nullopt, host);
    if (!handle) fail(mount::mount_init_error_text(handle.error()), 2);
    std::printf("montato\n");
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopping, &received);
    handle->reset();
    return 0;
}
