/*
 * Stores a port number as one decimal line in a file and reads it back strictly. Writing goes to a
 * sibling file first, which gets its permissions and then takes the real name by rename, so a
 * reader meets either the old content or the complete new line.
 */
#include <charconv>
#include <fstream>
#include <string>
#include <system_error>
#include <velmora/desktop/port_file.hpp>

namespace velmora::desktop {

std::optional<std::uint16_t> read_port_file(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    // The number must fill the whole line: "8080" passes, while "8080 " or "80a" stops early and
    // gives none.
    if (error != std::errc() || end != line.data() + line.size()) return std::nullopt;
    // 70000 fits in an unsigned but would be cut to 4464 by the cast below.
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::expected<void, DesktopError> write_port_file(const std::filesystem::path& file,
                                                  std::uint16_t port) {
    const std::filesystem::path fresh = file.string() + ".new";
    {
        std::ofstream out(fresh, std::ios::trunc);
        out << port << '\n';
        // A stream that failed to open fails here too, so this one check covers opening and
        // writing.
        if (!out.flush()) return std::unexpected(DesktopError{"porta: scrittura non riuscita"});
    }
    std::error_code error;
    std::filesystem::permissions(
        fresh, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
    // Permissions come before the rename, so the final name never shows a file that others can
    // read.
    if (!error) std::filesystem::rename(fresh, file, error);
    if (error) {
        std::filesystem::remove(fresh, error);
        return std::unexpected(DesktopError{"porta: " + error.message()});
    }
    return {};
}

}  // namespace velmora::desktop
