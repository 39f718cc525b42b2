// velmora-mount-disk: mounts the disk "Disco" of a local space kept in a folder, for the
// mount tests, which run it as a separate process so that they can also kill it.
//
//   velmora-mount-disk <data folder> <mount root> <drive letter> [open-handle wait in ms]
//                      [--file-bound=<bytes>] [--total-bound=<bytes>]
//                      [--redundancy=<data>+<parity>] [--backends=<count>]
//                      [--webdav=<address>]
//
// The bounds limit the written content the open files hold in memory for staging, per file and
// in all (fs::WriteBounds; its defaults when not given).
// The disk's chunks are cut in data + parity fragments (1+0 when not given, as the local disk
// has them), spread over `count` local back ends in "<data folder>/backends/<n>" when count is
// above 1, else kept on the space's own back end. A data folder must be mounted with the same
// back-end count each time: the fragments are found by their back end's name.
// With --webdav the disk's one back end is the WebDAV folder at the address instead, signed in
// as VELMORA_WEBDAV_USER with VELMORA_WEBDAV_PASSWORD (kept out of the command line, which every
// user of the computer can read).
// The space's key is a random key kept in "<data folder>/test-key" (made on the first run).
// Prints "montato" once the drive is up; SIGTERM or SIGINT unmount it and end the program with
// status 0. A drive that cannot be started prints the mount error and ends with status 2.
// When VELMORA_FSYNC_STAGES names a file, the unmount appends to it one line of the time the
// drive's fsyncs spent in each stage of their path (fsync_stages.hpp).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/crypto/random.hpp>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/mount/fsync_stages.hpp>
#include <velmora/mount/mount_handle.hpp>
#include <velmora/mount/mount_runtime.hpp>
#include <velmora/state/backend_opener.hpp>
#include <velmora/storage/erasure.hpp>
#include <velmora/storage/local_backend.hpp>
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

// The words that are not options, in order; the bounds given set `bounds`.
std::vector<std::string> read_arguments(int argc, char** argv, fs::WriteBounds& bounds) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        std::uint64_t* bound = word.starts_with("--file-bound=")    ? &bounds.per_file
                               : word.starts_with("--total-bound=") ? &bounds.total
                                                                    : nullptr;
        if (bound == nullptr) {
            words.push_back(word);
            continue;
        }
        const std::string value = word.substr(word.find('=') + 1);
        const auto [end, failure] =
            std::from_chars(value.data(), value.data() + value.size(), *bound);
        if (failure != std::errc{} || end != value.data() + value.size() || *bound == 0) {
            fail("limite non valido: " + word);
        }
    }
    return words;
}

// How the disk's chunks lie on the back ends.
struct DiskLayout {
    std::uint8_t data = 1;
    std::uint8_t parity = 0;
    unsigned backends = 1;
    std::string webdav;  // the address of a WebDAV back end, or empty
};

// A number in [low, high] spelled out whole, or none.
std::optional<unsigned> whole_number(std::string_view text, unsigned low, unsigned high) {
    unsigned value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// Takes the layout options out of the words.
DiskLayout take_layout(std::vector<std::string>& words) {
    DiskLayout layout;
    std::erase_if(words, [&](const std::string& word) {
        if (word.starts_with("--redundancy=")) {
            const std::string_view value = std::string_view(word).substr(13);
            const std::size_t plus = value.find('+');
            const auto data = whole_number(value.substr(0, plus), 1, 255);
            const auto parity = plus == std::string_view::npos
                                    ? std::nullopt
                                    : whole_number(value.substr(plus + 1), 0, 255);
            if (!data || !parity || *data + *parity > storage::kMaxFragments) {
                fail("opzione non valida: " + word);
            }
            layout.data = static_cast<std::uint8_t>(*data);
            layout.parity = static_cast<std::uint8_t>(*parity);
            return true;
        }
        if (word.starts_with("--webdav=")) {
            layout.webdav = word.substr(9);
            if (layout.webdav.empty()) fail("opzione non valida: " + word);
            return true;
        }
        if (word.starts_with("--backends=")) {
            const auto count = whole_number(std::string_view(word).substr(11), 1, 64);
            if (!count) fail("opzione non valida: " + word);
            layout.backends = *count;
            return true;
        }
        return false;
    });
    return layout;
}

// The local back ends "local:1".."local:<count>" in "<data>/backends".
state::BackendList local_backends(const std::filesystem::path& data, unsigned count) {
    state::BackendList backends;
    for (unsigned n = 1; n <= count; ++n) {
        auto backend = storage::new_local_backend("local:" + std::to_string(n),
                                                  data / "backends" / std::to_string(n));
        if (!backend) fail("backend locale: " + backend.error().message());
        backends.push_back(std::move(*backend));
    }
    return backends;
}

// The WebDAV folder at the address, with the account the environment names.
state::BackendList webdav_backend(const std::string& address) {
    const char* user = std::getenv("VELMORA_WEBDAV_USER");
    const char* password = std::getenv("VELMORA_WEBDAV_PASSWORD");
    auto backend = state::open_backend(
        state::BackendOpener{},
        storage::config::WebDav{address, user ? user : "", password ? password : ""});
    if (!backend) fail("backend WebDAV: " + backend.error().message());
    return {std::move(*backend)};
}

}  // namespace

int main(int argc, char** argv) {
    fs::WriteBounds bounds;
    std::vector<std::string> words = read_arguments(argc, argv, bounds);
    const DiskLayout layout = take_layout(words);
    if (words.size() < 3) {
        fail(
            "uso: velmora-mount-disk <dati> <radice> <lettera> [attesa ms] "
            "[--file-bound=<byte>] [--total-bound=<byte>] [--redundancy=<dati>+<parità>] "
            "[--backends=<numero>] [--webdav=<indirizzo>]");
    }
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);

    const std::filesystem::path data = words[0];
    std::filesystem::create_directories(data);
    auto local = storage::open_local_backend(data / "space");
    if (!local) fail("backend locale: " + local.error());
    auto key = std::make_shared<const crypto::LockedKey>(space_key(data));
    auto space = engine::new_space(key, local->store, local->backend);
    engine::set_space_default_redundancy(*space, layout.data, layout.parity);
    auto disk = mount::run_on_mount_runtime(engine::open_disk(*space, "Disco"));
    if (!disk) fail(disk.error().message());
    if (layout.backends > 1) disk->backends = local_backends(data, layout.backends);
    if (!layout.webdav.empty()) disk->backends = webdav_backend(layout.webdav);

    winfsp::HostSettings host{.mount_root = words[1]};
    if (words.size() > 3) {
        host.open_handle_wait = std::chrono::milliseconds(std::atoi(words[3].c_str()));
    }
    auto handle = mount::mount_disk_thread(std::move(*disk), words[2], mount::SnapshotPolicy{},
                                           std::nullopt, host, shell::change_notify, bounds);
    if (!handle) fail(mount::mount_init_error_text(handle.error()), 2);
    std::printf("montato\n");
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopping, &received);
    handle->reset();
    if (const char* stages = std::getenv("VELMORA_FSYNC_STAGES"); stages != nullptr) {
        std::ofstream(stages, std::ios::app) << mount::fsync_stages_text() << '\n';
    }
    return 0;
}
