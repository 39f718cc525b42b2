#include <string.h>

#include <atomic>
#include <velmora/app/data_folder.hpp>
#include <velmora/app/shell_lines.hpp>
#include <velmora/commands/account/application_authenticator.hpp>
#include <velmora/crypto/device_record.hpp>
#include <velmora/storage/file_io.hpp>
#include <velmora/webauthn/credential_export.hpp>

namespace velmora::commands {
namespace {

constexpr std::string_view kFileName = "autenticatore";

// Set when this run met a file that does not open under the signed-in key.
std::atomic<bool> file_kept_unopened{false};

void wipe(std::vector<std::uint8_t>& bytes) {
    explicit_bzero(bytes.data(), bytes.size());
}

}  // namespace

std::filesystem::path authenticator_file_path() {
    return app::data_dir() / kFileName;
}

void load_authenticator(crypto::KeyView user_key) {
    const auto stored = storage::read_file(authenticator_file_path());
    if (!stored) {
        file_kept_unopened = false;  // nothing there to keep
        return;
    }
    auto opened = crypto::open_device_sealed(user_key, *stored);
    if (!opened || !webauthn::import_credentials(*opened)) {
        file_kept_unopened = true;
        app::log_timing("autenticatore: credenziali non aperte, il file resta com'era");
    } else {
        file_kept_unopened = false;
    }
    if (opened) wipe(*opened);
}

void save_authenticator(crypto::KeyView user_key) {
    if (file_kept_unopened) return;
    const auto file = authenticator_file_path();
    (void)app::create_private_folders(file.parent_path());
    std::vector<std::uint8_t> exported = webauthn::export_credentials();
    const std::vector<std::uint8_t> sealed = crypto::seal_with_device_secret(user_key, exported);
    wipe(exported);
    // The passkeys this computer keeps live only here: a save must survive a power cut.
    if (const std::error_code failed = storage::write_file_durably(file, sealed)) {
        app::log_timing("autenticatore: salvataggio fallito (" + failed.message() + ")");
    }
}

}  // namespace velmora::commands
