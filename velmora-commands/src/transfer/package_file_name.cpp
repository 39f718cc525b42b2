#include <algorithm>
#include <array>
#include <velmora/app/command_texts.hpp>
#include <velmora/commands/transfer/package_file_name.hpp>
#include <velmora/state/utf8_text.hpp>

namespace velmora::commands {
namespace {

constexpr std::array<std::string_view, 22> kReservedDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

std::string_view without_trailing_dots_and_blanks(std::string_view text) {
    const auto end = text.find_last_not_of(". ");
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

bool is_reserved_device_name(std::string_view stem) {
    std::string upper(stem);
    std::ranges::transform(upper, upper.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return std::ranges::find(kReservedDeviceNames, upper) != kReservedDeviceNames.end();
}

}  // namespace

std::string package_file_name(std::string_view disk_name) {
    const std::string sanitized = app::sanitize_file_name(disk_name);
    const std::string_view name = state::trim_white_space(
        without_trailing_dots_and_blanks(state::trim_white_space(sanitized)));
    if (name.empty()) return "disco";
    const std::string_view stem = name.substr(0, name.find('.'));
    std::string file_name;
    if (!stem.empty() && is_reserved_device_name(stem)) file_name = "_";
    file_name += name;
    return file_name;
}

}  // namespace velmora::commands
