/*
 * Picks the name shown for this machine: the COMPUTERNAME variable, then the system host name,
 * then a fixed text.
 */
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <velmora/app/device_name.hpp>
#include <velmora/state/utf8_text.hpp>

namespace velmora::app {
namespace {

// Rejects invalid UTF-8 and empty or blank text, but does not trim: " PC " is kept as it is.
std::optional<std::string> usable(std::string_view name) {
    if (!state::is_valid_utf8(name)) return std::nullopt;
    if (name.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> host_name() {
    std::array<char, 256> buffer{};
    // The last byte stays zero, so the text is terminated even if the name was cut.
    if (gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
    return usable(buffer.data());
}

}  // namespace

std::string device_name() {
    if (const char* set = std::getenv("COMPUTERNAME")) {
        if (auto name = usable(set)) return *name;
    }
    return host_name().value_or("Questo PC");
}

}  // namespace velmora::app
